// The console's frame: sign-in, the bar, which views the account's role may see, and the
// language. Each view lives in its own module and is shown through show()/hide().

import { call, onSessionEnded, ApiError } from './api.js';
import { t, setLanguage, language, storedLanguage, rememberLanguage } from './texts.js';
import { failureText } from './failure.js';
import { KeysView } from './keys.js';
import { JournalView } from './journal.js';
import { StatusView } from './status.js';
import { SettingsView } from './settings.js';
import { TestPanel } from './test.js';
import { RoomsView } from './rooms.js';
import { AccountsView } from './accounts.js';
import { LogView } from './log.js';
import { AboutView } from './about.js';

// What each role may use, in the order of the bar; the first is where a sign-in leads.
const viewsOfRole = {
  desk: ['keys', 'status', 'about'],
  audit: ['journal', 'log', 'status', 'about'],
  admin: ['keys', 'journal', 'status', 'settings', 'rooms', 'accounts', 'log', 'about'],
};

const views = {
  keys: new KeysView(),
  journal: new JournalView(),
  status: new StatusView(),
  settings: new SettingsView(),
  rooms: new RoomsView(),
  accounts: new AccountsView(),
  log: new LogView(),
  about: new AboutView(),
};
// The test dialog's port and beep buttons, on the key page beside its card buttons.
const testPanel = new TestPanel();

let account = null; // {name, role} of the session, or null when signed out
let shown = null; // the name of the view on screen

function element(id) {
  return document.getElementById(id);
}

function allowedViews() {
  return account ? viewsOfRole[account.role] || ['status'] : [];
}

function showSignIn(message) {
  account = null;
  for (const view of Object.values(views)) {
    view.hide();
    view.reset();
  }
  testPanel.reset();
  shown = null;
  for (const name of Object.keys(views)) {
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
  for (const name of Object.keys(views)) {
    element(`nav-${name}`).hidden = !allowed.includes(name);
  }
  element('nav').hidden = false;
  const user = element('bar-user');
  user.textContent = t('nav.user', { name: account.name, role: t(`role.${account.role}`) });
  user.hidden = false;
  element('sign-out').hidden = false;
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

function signedIn(answer, focusView) {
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
    outcome.textContent = t('signin.missing');
    element(name ? 'signin-password' : 'signin-name').focus();
    return;
  }
  button.disabled = true;
  outcome.textContent = t('signin.busy');
  try {
    const answer = await call('POST', '/api/v1/session', { body: { name, password }, signIn: true });
    element('signin-password').value = '';
    outcome.textContent = '';
    signedIn(answer, true);
  } catch (error) {
    if (!(error instanceof ApiError)) {
      throw error;
    }
    if (error.status === 401) {
      outcome.textContent = t('signin.wrong');
    } else if (error.status === 429) {
      outcome.textContent = t('signin.tooMany', { seconds: error.retryAfter || 60 });
    } else {
      outcome.textContent = failureText(error);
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
  testPanel.languageChanged();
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
    signedIn(await call('GET', '/api/v1/session', { signIn: true }), false);
  } catch {
    showSignIn(null);
  }
  document.body.dataset.ready = 'true';
}

start();
