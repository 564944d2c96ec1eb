import { t } from './texts.js';

// What a clerk reads for a failed call, in the console's own words for the problem's `code`
// (the encoder's result code or the server's), in the page's language. The server's own text
// (always Chinese) is kept as a detail beside it, for the one who has to look further.
//
// failureOf gives {text, detail}; detail is '' when there is nothing more to say.
export function failureOf(error) {
  if (error.status === 0) {
    return { text: t('error.network'), detail: '' };
  }
  if (error.status === 401) {
    return { text: '', detail: '' }; // the sign-in page says it
  }
  const problem = error.problem || {};
  // A refusal the page made itself (an empty field) is in the page's words already.
  if (error.own) {
    return { text: problem.detail || '', detail: '' };
  }
  const detail = problem.detail || '';
  let text = wordsFor(error.status, problem);
  if (error.status === 503 && error.retryAfter) {
    text += ' ' + t('error.retry', { seconds: error.retryAfter });
  }
  return { text, detail: detail === text ? '' : detail };
}

// The same as one line of text, the detail after the words.
export function failureText(error) {
  const { text, detail } = failureOf(error);
  return detail ? `${text} ${t('error.detail')}${detail}` : text;
}

// Fills `element` with the words and, in a span of its own marked as Chinese, the server's text.
export function showFailure(element, failure) {
  const words = document.createElement('span');
  words.className = 'failure-text';
  words.textContent = failure.text;
  element.replaceChildren(words);
  if (failure.detail) {
    const detail = document.createElement('span');
    detail.className = 'failure-detail';
    detail.append(t('error.detail'));
    const server = document.createElement('span');
    server.lang = 'zh-CN';
    server.textContent = failure.detail;
    detail.append(server);
    element.append(' ', detail);
  }
}

function wordsFor(status, problem) {
  const code = problem.code === undefined || problem.code === null ? '' : String(problem.code);
  if (status === 403 || code === 'forbidden') {
    return t('error.forbidden');
  }
  if (/^-?\d+$/.test(code)) {
    const key = `error.code.${code}`;
    const text = t(key);
    return text === key ? t('error.encoder', { code }) : text;
  }
  switch (code) {
  case 'request':
    return problem.field && problem.fieldLabel
      ? t('error.requestField', { field: problem.fieldLabel })
      : t('error.request');
  case 'journal':
    return t('error.journal');
  case 'unknown-encoder':
    return t('error.unknownEncoder');
  case 'not-found':
    return t('error.notFound');
  case 'method':
    return t('error.method');
  case 'unhealthy':
    return t('error.unhealthy');
  case 'station-unreachable':
    return t('error.stationUnreachable');
  case 'station-silent':
    return t('error.stationSilent');
  default:
    return t('error.server', { status });
  }
}
