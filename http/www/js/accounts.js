// The accounts page: the accounts and tokens of the JSON API, as doorlock-settings keeps them.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { clockNow } from './settings.js';

const roles = ['desk', 'audit', 'admin'];

function element(id) {
  return document.getElementById(id);
}

function nameSegment(name) {
  return encodeURIComponent(name);
}

export class AccountsView {
  constructor() {
    this.list = null;
    this.pending = null; // the removal the dialog asks about
    element('user-add-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.addUser();
    });
    element('token-add-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.addToken();
    });
    element('token-remove-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.confirm('token', element('remove-token').value);
    });
    element('user-change-form').addEventListener('submit', (event) => event.preventDefault());
    element('user-set-role').addEventListener('click', () => this.setRole());
    element('user-set-password').addEventListener('click', () => this.setPassword());
    element('user-remove').addEventListener('click', () => this.confirm('user', element('change-user').value));
    element('accounts-confirm-yes').addEventListener('click', () => this.remove());
    element('accounts-confirm-no').addEventListener('click', () => element('accounts-confirm').close());
    this.fillRoles();
  }

  fillRoles() {
    for (const select of document.querySelectorAll('.role-select')) {
      const value = select.value;
      select.replaceChildren(...roles.map((role) => {
        const option = document.createElement('option');
        option.value = role;
        option.textContent = t(`role.${role}`);
        return option;
      }));
      select.value = value || 'desk';
    }
  }

  show() {
    this.load();
  }

  hide() {
    if (element('accounts-confirm').open) {
      element('accounts-confirm').close();
    }
  }

  reset() {
    this.list = null;
    element('user-rows').replaceChildren();
    element('token-rows').replaceChildren();
    element('accounts-outcome').textContent = '';
    element('token-shown').hidden = true;
    element('token-value').value = '';
  }

  languageChanged() {
    this.fillRoles();
    this.render();
  }

  outcome(text, kind) {
    const outcome = element('accounts-outcome');
    outcome.textContent = text;
    outcome.className = `outcome ${kind || ''}`;
  }

  async load() {
    try {
      this.list = await call('GET', '/api/v1/accounts');
      this.render();
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      this.outcome(failureText(error), 'failed');
    }
  }

  render() {
    if (!this.list) {
      return;
    }
    const rows = (id, entries) => {
      const body = element(id);
      body.replaceChildren();
      for (const entry of entries) {
        const row = document.createElement('tr');
        row.dataset.name = entry.name;
        // An account made before creation times were kept has none (null): shown as unknown.
        const created = entry.created
          ? entry.created.replace('T', ' ').slice(0, 19) : t('accounts.createdUnknown');
        const cells = [[t('accounts.col.name'), entry.name],
          [t('accounts.col.role'), t(`role.${entry.role}`)],
          [t('accounts.col.created'), created]];
        for (const [label, text] of cells) {
          const cell = document.createElement('td');
          cell.dataset.label = label;
          cell.textContent = text;
          row.append(cell);
        }
        body.append(row);
      }
      if (entries.length === 0) {
        const row = document.createElement('tr');
        const cell = document.createElement('td');
        cell.colSpan = 3;
        cell.textContent = t('accounts.none');
        row.append(cell);
        body.append(row);
      }
    };
    rows('user-rows', this.list.users);
    rows('token-rows', this.list.tokens);
    const options = (id, entries) => {
      const select = element(id);
      const value = select.value;
      select.replaceChildren(...entries.map((entry) => {
        const option = document.createElement('option');
        option.value = entry.name;
        option.textContent = `${entry.name}（${t(`role.${entry.role}`)}）`;
        return option;
      }));
      if (entries.some((entry) => entry.name === value)) {
        select.value = value;
      }
    };
    options('change-user', this.list.users);
    options('remove-token', this.list.tokens);
  }

  // One change: the answer's list shown, the outcome said; false when refused.
  async change(method, path, body, done, name) {
    try {
      const answer = await call(method, path, body === undefined ? {} : { body });
      if (answer && answer.users) {
        this.list = answer;
        this.render();
      } else {
        await this.load();
      }
      this.outcome(done, 'ok');
      return answer || {};
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      const problem = error.problem || {};
      this.outcome(problem.code === 'last-admin' ? t('accounts.lastAdmin', { name })
        : failureText(error), 'failed');
      return null;
    }
  }

  async addUser() {
    const name = element('user-name').value.trim();
    const password = element('user-password').value;
    if (!name) {
      this.outcome(t('accounts.needName'), 'failed');
      element('user-name').focus();
      return;
    }
    if ([...password].length < 8) {
      this.outcome(t('accounts.needPassword'), 'failed');
      element('user-password').focus();
      return;
    }
    const role = element('user-role').value;
    const answer = await this.change('POST', '/api/v1/accounts/users', { name, role, password },
      t('accounts.added', { time: clockNow(), name }), name);
    if (answer) {
      element('user-name').value = '';
      element('user-password').value = '';
    }
  }

  async setRole() {
    const name = element('change-user').value;
    const role = element('change-role').value;
    if (name) {
      await this.change('PATCH', `/api/v1/accounts/users/${nameSegment(name)}`, { role },
        t('accounts.roleSet', { time: clockNow(), name, role: t(`role.${role}`) }), name);
    }
  }

  async setPassword() {
    const name = element('change-user').value;
    const password = element('change-password').value;
    if (!name) {
      return;
    }
    if ([...password].length < 8) {
      this.outcome(t('accounts.needPassword'), 'failed');
      element('change-password').focus();
      return;
    }
    if (await this.change('PATCH', `/api/v1/accounts/users/${nameSegment(name)}`, { password },
      t('accounts.passwordSet', { time: clockNow(), name }), name)) {
      element('change-password').value = '';
    }
  }

  async addToken() {
    const name = element('token-name').value.trim();
    if (!name) {
      this.outcome(t('accounts.needName'), 'failed');
      element('token-name').focus();
      return;
    }
    const role = element('token-role').value;
    const answer = await this.change('POST', '/api/v1/accounts/tokens', { name, role },
      t('accounts.added', { time: clockNow(), name }), name);
    if (answer && answer.token) {
      element('token-name').value = '';
      element('token-value').value = answer.token;
      element('token-shown').hidden = false;
      element('token-value').focus();
      element('token-value').select();
    }
  }

  confirm(kind, name) {
    if (!name) {
      return;
    }
    this.pending = { kind, name };
    element('accounts-confirm-text').textContent =
      t(kind === 'user' ? 'accounts.confirmUser' : 'accounts.confirmToken', { name });
    element('accounts-confirm').showModal();
    element('accounts-confirm-no').focus();
  }

  async remove() {
    element('accounts-confirm').close();
    const { kind, name } = this.pending || {};
    this.pending = null;
    if (!name) {
      return;
    }
    await this.change('DELETE', `/api/v1/accounts/${kind === 'user' ? 'users' : 'tokens'}/${nameSegment(name)}`,
      undefined, t('accounts.removed', { time: clockNow(), name }), name);
  }
}
