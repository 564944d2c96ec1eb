// The console's frame: sign-in, the bar, which views the account's role may see, and the
// language. Each view lives in its own module and is shown through show()/hide(). The views'
// modules are loaded once someone is signed in: the sign-in page needs none of them, so that a
// desk's first visit moves little over the network.

import { call, onSessionEnded, ApiError } from './api.js';
import { t, setLanguage, language, storedLanguage, rememberLanguage } from './texts.js';

// What each role may use, in the order of the bar; the first is where a sign-in leads.
const viewsOfRole = {
  desk: ['keys', 'status', 'about'],
  audit: ['journal', 'log', 'status', 'about'],
  admin: ['keys', 'journal', 'status', 'settings', 'rooms', 'accounts', 'log', 'about'],
};

// Each view's module and class, in no particular order.
const viewModules = {
  keys: ['./keys.js', 'KeysView'],
  journal: ['./journal.js', 'JournalView'],
  status: ['./status.js', 'StatusView'],
  settings: ['./settings.js', 'SettingsView'],
  rooms: ['./rooms.js', 'RoomsView'],
  accounts: ['./accounts.js', 'AccountsView'],
  log: ['./log.js', 'LogView'],
  about: ['./about.js', 'AboutView'],
};

let views = {}; // by name, once their modules are loaded
// The test dialog's port and beep buttons, on the key page beside its card buttons.
let testPanel = null;
let barAlerts = null; // the top bar's warnings, from the status page's module

async function loadViews() {
  if (barAlerts) {
    return;
  }
  const [loaded, test, status] = await Promise.all([
    Promise.all(Object.entries(viewModules).map(async ([name, [path, className]]) =>
      [name, new (await import(path))[className]()])),
    import('./test.js'),
    import('./status.js'),
  ]);
  if (barAlerts) {
    return; // loaded meanwhile by another call
  }
  views = Object.fromEntries(loaded);
  testPanel = new test.TestPanel();
  barAlerts = new status.BarAlerts();
  for (const view of Object.values(views)) {
    view.languageChanged();
  }
  testPanel.languageChanged();
}

let account = null; // {name, role} of the session, or null when signed out
let shown = null; // the name of the view on screen

function element(id) {
  return document.getElementById(id);
}

function allowedViews() {
  return account ? viewsOfRole[account.role] || ['status'] : [];
}

// A password sent over plain HTTP to another machine crosses the network as it is typed: the
// sign-in page says so, and how to turn HTTPS on. On the server's own machine it never leaves.
function plainHttpToAnotherHost() {
  const host = location.hostname.replace(/^\[|\]$/g, '');
  const here = host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
  return location.protocol === 'http:' && !here;
}

// A failed sign-in as an error, read out at once by a screen reader (role=alert), and the
// password field marked as the one to correct.
function showSignInError(text) {
  const error = element('signin-error');
  error.textContent = text;
  const password = element('signin-password');
  if (text) {
    password.setAttribute('aria-invalid', 'true');
    password.setAttribute('aria-describedby', 'signin-error');
  } else {
    password.removeAttribute('aria-invalid');
    password.removeAttribute('aria-describedby');
  }
}

function showSignIn(message) {
  account = null;
  if (barAlerts) {
    barAlerts.stop();
  }
  for (const view of Object.values(views)) {
    view.hide();
    view.reset();
  }
  if (testPanel) {
    testPanel.reset();
  }
  shown = null;
  for (const name of Object.keys(viewModules)) {
    element(`view-${name}`).hidden = true;
  }
  element('nav').hidden = true;
  element('bar-user').hidden = true;
  element('sign-out').hidden = true;
  element('view-signin').hidden = false;
  const notice = element('signin-message');
  notice.textContent = message ? t(message) : '';
  notice.dataset.message = message || '';
  notice.hidden = !message;
  element('signin-outcome').textContent = '';
  showSignInError('');
  element('signin-plain').hidden = !plainHttpToAnotherHost();
  element('signin-password').value = '';
  element('signin-button').disabled = false;
  if (location.hash) {
    history.replaceState(null, '', location.pathname);
  }
  element('signin-name').focus();
}

function showAccount() {
  element('view-signin').hidden = true;
  element('signin-message').hidden = true;
  const allowed = allowedViews();
  for (const name of Object.keys(viewModules)) {
    element(`nav-${name}`).hidden = !allowed.includes(name);
  }
  element('nav').hidden = false;
  const user = element('bar-user');
  user.textContent = t('nav.user', { name: account.name, role: t(`role.${account.role}`) });
  user.hidden = false;
  element('sign-out').hidden = false;
  if (barAlerts && !barAlerts.running) {
    barAlerts.start();
  }
}

// Shows the view named by the address's #fragment, or the role's first one.
function route() {
  if (!account) {
    return;
  }
  const allowed = allowedViews();
  let name = location.hash.slice(1);
  if (!allowed.includes(name)) {
    name = allowed[0];
    history.replaceState(null, '', `#${name}`);
  }
  if (shown === name) {
    return;
  }
  if (shown) {
    views[shown].hide();
    element(`view-${shown}`).hidden = true;
  }
  shown = name;
  for (const other of Object.keys(views)) {
    const link = element(`nav-${other}`);
    if (other === name) {
      link.setAttribute('aria-current', 'page');
    } else {
      link.removeAttribute('aria-current');
    }
  }
  element(`view-${name}`).hidden = false;
  views[name].show();
}

async function signedIn(answer, focusView) {
  await loadViews();
  account = { name: answer.name, role: answer.role };
  showAccount();
  route();
  if (focusView) {
    element(`view-${shown}`).querySelector('h1').focus();
  }
}

async function signIn(event) {
  event.preventDefault();
  const button = element('signin-button');
  if (button.disabled) {
    return;
  }
  const name = element('signin-name').value.trim();
  const password = element('signin-password').value;
  const outcome = element('signin-outcome');
  if (!name || !password) {
    showSignInError(t('signin.missing'));
    element(name ? 'signin-password' : 'signin-name').focus();
    return;
  }
  button.disabled = true;
  showSignInError('');
  outcome.textContent = t('signin.busy');
  try {
    const answer = await call('POST', '/api/v1/session', { body: { name, password }, signIn: true });
    element('signin-password').value = '';
    outcome.textContent = '';
    await signedIn(answer, true);
  } catch (error) {
    if (!(error instanceof ApiError)) {
      throw error;
    }
    outcome.textContent = '';
    if (error.status === 401) {
      showSignInError(t('signin.wrong'));
    } else if (error.status === 429) {
      showSignInError(t('signin.tooMany', { seconds: error.retryAfter || 60 }));
    } else {
      // Rare at sign-in (the server down, the journal full): its words are fetched only then.
      const { failureText } = await import('./failure.js');
      showSignInError(failureText(error));
    }
    element('signin-password').select();
  } finally {
    button.disabled = false;
  }
}

async function signOut() {
  try {
    await call('DELETE', '/api/v1/session', { signIn: true });
  } catch (error) {
    // Signed out already (401), or the server is gone: the page leaves the session all the same.
    if (!(error instanceof ApiError)) {
      throw error;
    }
  }
  showSignIn('signin.signedOut');
}

function switchLanguage() {
  const next = language() === 'en' ? 'zh' : 'en';
  rememberLanguage(next);
  applyLanguage(next);
}

function applyLanguage(next) {
  setLanguage(next);
  const button = element('language-switch');
  button.textContent = t('language.other');
  button.lang = next === 'en' ? 'zh-CN' : 'en';
  const notice = element('signin-message');
  if (notice.dataset.message) {
    notice.textContent = t(notice.dataset.message);
  }
  if (account) {
    showAccount();
  }
  for (const view of Object.values(views)) {
    view.languageChanged();
  }
  if (testPanel) {
    testPanel.languageChanged();
  }
  if (barAlerts) {
    barAlerts.languageChanged();
  }
}

async function start() {
  let serverLanguage = 'zh';
  try {
    const answer = await call('GET', '/api/v1/console', { signIn: true });
    serverLanguage = answer && answer.language === 'en' ? 'en' : 'zh';
  } catch {
    // Chinese, the server's own default.
  }
  applyLanguage(storedLanguage() || serverLanguage);

  element('signin-form').addEventListener('submit', (event) => {
    signIn(event);
  });
  element('sign-out').addEventListener('click', signOut);
  element('language-switch').addEventListener('click', switchLanguage);
  window.addEventListener('hashchange', route);
  onSessionEnded(() => {
    if (account) {
      showSignIn('signin.ended');
    }
  });

  try {
    await signedIn(await call('GET', '/api/v1/session', { signIn: true }), false);
  } catch {
    showSignIn(null);
  }
  document.body.dataset.ready = 'true';
}

start();
