// Calls to the server's JSON API. The session cookie is HttpOnly and goes along by itself; the
// browser adds the Origin header that the server checks on every call that changes something.

// A failed call: the answer's problem document (status, title, detail, code, field, cardState)
// or, when no answer came, status 0.
export class ApiError extends Error {
  constructor(status, problem, retryAfter) {
    super(problem.detail || problem.title || `HTTP ${status}`);
    this.status = status;
    this.problem = problem;
    this.retryAfter = retryAfter;
    this.own = false;
  }

  // A refusal the page makes itself before asking the server (an empty field), in its words.
  static own(detail, field) {
    const error = new ApiError(400, { detail, field });
    error.own = true;
    return error;
  }
}

let sessionEnded = () => {};

// `handler` runs when a call is answered 401: the session has ended (expired, signed out in
// another tab, the server restarted), so the page goes back to sign-in.
export function onSessionEnded(handler) {
  sessionEnded = handler;
}

async function problemOf(response) {
  try {
    const body = await response.json();
    return body && typeof body === 'object' ? body : {};
  } catch {
    return {};
  }
}

// One call. `options.body` is sent as JSON; `options.accept` asks for another type (the answer is
// then returned as a Blob); `options.ifMatch` sends If-Match (a save over what was read);
// `options.signIn` keeps a 401 from ending the session (a wrong password is not the end of one);
// `options.refresh` marks the page's own periodic asking, which does not keep an idle session
// alive.
export async function call(method, path, options = {}) {
  const headers = { Accept: options.accept || 'application/json' };
  if (options.ifMatch) {
    headers['If-Match'] = options.ifMatch;
  }
  const init = { method, headers, credentials: 'same-origin', cache: 'no-store' };
  if (options.refresh) {
    headers['Doorlock-Refresh'] = '1';
  }
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(0, {});
  }
  if (!response.ok) {
    const problem = await problemOf(response);
    const retryAfter = Number.parseInt(response.headers.get('Retry-After') || '', 10);
    const error = new ApiError(response.status, problem,
      Number.isFinite(retryAfter) ? retryAfter : null);
    if (response.status === 401 && !options.signIn) {
      sessionEnded();
    }
    throw error;
  }
  if (options.accept) {
    return response.blob();
  }
  if (response.status === 204) {
    return null;
  }
  const type = response.headers.get('Content-Type') || '';
  return type.includes('json') ? response.json() : null;
}

// The path of an encoder's resource: the name goes in as one path segment whatever it holds.
export function encoderPath(name, rest) {
  return `/api/v1/encoders/${encodeURIComponent(name)}/${rest}`;
}
