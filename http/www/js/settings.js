// The settings page: the encoder options (as the server's options dialog edits them) and the
// card-timing and records keys (as Upkeeper edits them), saved only over the version of
// Option.ini that the page read, and every other key to be seen only.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';

const encoderKeys = ['PortName', 'VerIDName', 'CardTypeName', 'AuthCode'];
const recordKeys = ['DelayMinutes', 'DelayMinutes2', 'UseNativeDoorlockDb', 'SaveDoorlockRecord'];

function element(id) {
  return document.getElementById(id);
}

export function clockNow() {
  return new Date().toLocaleTimeString('en-GB', { hour12: false });
}

function fill(select, values, current) {
  select.replaceChildren();
  for (const value of values) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = value;
    select.append(option);
  }
  // The dialog's lists select a stored name letter case aside; one that is none of them
  // leaves the box empty.
  const match = values.find((value) => value.toLowerCase() === String(current).toLowerCase());
  select.value = match ?? '';
  if (match === undefined) {
    select.selectedIndex = -1;
  }
}

export class SettingsView {
  constructor() {
    this.state = null;
    this.version = null;
    this.busy = false;
    element('settings-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.save();
    });
    element('settings-reload').addEventListener('click', () => this.load());
  }

  show() {
    this.load();
  }

  hide() {}

  reset() {
    this.state = null;
    this.version = null;
    element('settings-outcome').textContent = '';
    element('readonly-rows').replaceChildren();
  }

  languageChanged() {
    if (this.state) {
      this.render(false);
    }
  }

  outcome(text, kind) {
    const outcome = element('settings-outcome');
    outcome.textContent = text;
    outcome.className = `outcome ${kind || ''}`;
  }

  async load() {
    this.outcome(t('settings.loading'), 'pending');
    try {
      this.state = await call('GET', '/api/v1/settings');
      this.version = this.state.version;
      this.render(true);
      this.outcome('', '');
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      this.outcome(failureText(error), 'failed');
    }
  }

  render(values) {
    const state = this.state;
    if (values) {
      fill(element('set-PortName'), state.choices.PortName, state.encoder.PortName);
      fill(element('set-VerIDName'), state.choices.VerIDName, state.encoder.VerIDName);
      const types = element('card-types');
      types.replaceChildren(...state.choices.CardTypeName.map((name) => {
        const option = document.createElement('option');
        option.value = name;
        return option;
      }));
      element('set-CardTypeName').value = state.encoder.CardTypeName;
      element('set-AuthCode').value = state.encoder.AuthCode;
      for (const key of recordKeys) {
        element(`set-${key}`).value = state.records[key];
      }
      for (const key of [...encoderKeys, ...recordKeys]) {
        element(`set-${key}`).removeAttribute('aria-invalid');
      }
    }
    // What the running server uses until its restart, where the file says otherwise.
    for (const key of recordKeys) {
      const running = state.inForce[key];
      const hint = element(`set-${key}-force`);
      const shown = key.startsWith('Delay') ? running
        : t(running === '1' ? 'settings.on' : 'settings.off');
      hint.textContent = running !== undefined && running !== state.records[key]
        ? t('settings.inForce', { value: shown }) : '';
    }
    const rows = element('readonly-rows');
    rows.replaceChildren();
    for (const entry of state.readOnly) {
      const row = document.createElement('tr');
      const name = `${entry.section}.${entry.key}`;
      let value = entry.value;
      if (entry.set !== undefined) {
        value = t(entry.set ? 'settings.passwordSet' : 'settings.passwordDefault');
      } else if (value === '') {
        value = t('settings.empty');
      }
      const meaningKey = `meaning.${name}`;
      const meaning = t(meaningKey);
      for (const [label, text] of [[t('settings.col.key'), name], [t('settings.col.value'), value],
        [t('settings.col.meaning'), meaning === meaningKey ? '' : meaning]]) {
        const cell = document.createElement('td');
        cell.dataset.label = label;
        cell.textContent = text;
        row.append(cell);
      }
      rows.append(row);
    }
  }

  async save() {
    if (this.busy || !this.state) {
      return;
    }
    const body = {};
    for (const key of [...encoderKeys, ...recordKeys]) {
      body[key] = element(`set-${key}`).value;
      element(`set-${key}`).removeAttribute('aria-invalid');
    }
    this.busy = true;
    element('settings-save').disabled = true;
    this.outcome(t('settings.saving'), 'pending');
    try {
      const before = JSON.stringify({ ...this.state.encoder, ...this.state.records });
      this.state = await call('PUT', '/api/v1/settings', { body, ifMatch: this.version });
      this.version = this.state.version;
      const after = JSON.stringify({ ...this.state.encoder, ...this.state.records });
      this.render(true);
      this.outcome(t(before === after ? 'settings.unchanged' : 'settings.saved',
        { time: clockNow() }), 'ok');
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      const problem = error.problem || {};
      if (error.status === 412 && problem.current) {
        // Never a lost update: the file's values now, to be changed again knowingly.
        this.state = problem.current;
        this.version = problem.current.version;
        this.render(true);
        this.outcome(t('settings.changed'), 'failed');
      } else if (error.status === 400 && problem.field) {
        const field = element(`set-${problem.field}`);
        if (field) {
          field.setAttribute('aria-invalid', 'true');
          field.focus();
        }
        const label = field ? document.querySelector(`label[for="set-${problem.field}"]`) : null;
        this.outcome(t('settings.invalid', {
          field: label ? label.textContent : problem.field, detail: problem.detail,
        }), 'failed');
      } else {
        this.outcome(failureText(error), 'failed');
      }
    } finally {
      this.busy = false;
      element('settings-save').disabled = false;
    }
  }
}
