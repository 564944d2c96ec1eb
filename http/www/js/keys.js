// The key page: write, read and erase a card at one encoder, in the words of the server's
// door-lock test dialog.

import { call, encoderPath, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { localTimeText, inputTime, shownTime } from './times.js';

const encoderKey = 'doorlock.console.encoder';

// The API's field names and the inputs that hold them, so that a 400 can point at its field.
const fieldInputs = {
  encoder: 'encoder',
  building: 'building',
  floor: 'floor',
  room: 'room',
  checkIn: 'check-in',
  checkOut: 'check-out',
  guest: 'guest',
  copy: 'copy',
};

function element(id) {
  return document.getElementById(id);
}

export class KeysView {
  constructor() {
    this.busy = false;
    this.visible = false;
    this.encoders = []; // [{name, reachable}] from the last status
    element('keys-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.run(element('write-card'), element('write-outcome'), 'keys.writing', () => this.write());
    });
    element('read-card').addEventListener('click', () => {
      this.run(element('read-card'), element('read-outcome'), 'keys.reading', () => this.read());
    });
    element('erase-card').addEventListener('click', () => {
      this.run(element('erase-card'), element('erase-outcome'), 'keys.erasing', () => this.erase());
    });
    element('encoder').addEventListener('change', () => {
      localStorage.setItem(encoderKey, element('encoder').value);
    });
    for (const id of Object.values(fieldInputs)) {
      element(id).addEventListener('input', () => element(id).removeAttribute('aria-invalid'));
    }
  }

  show() {
    this.visible = true;
    if (!element('check-in').value && !element('check-out').value) {
      this.defaultStay();
    }
    this.loadEncoders();
  }

  hide() {
    this.visible = false;
  }

  // After a sign-out nothing of the last clerk's work stays on the page.
  reset() {
    element('keys-form').reset();
    for (const id of ['write-outcome', 'read-outcome', 'erase-outcome']) {
      this.setOutcome(element(id), '', null);
    }
    element('check-in').value = '';
    element('check-out').value = '';
    for (const id of Object.values(fieldInputs)) {
      element(id).removeAttribute('aria-invalid');
    }
  }

  languageChanged() {
    this.fillEncoders();
  }

  // A stay from now to tomorrow at noon, the usual check-out.
  defaultStay() {
    const now = new Date();
    now.setMilliseconds(0);
    const tomorrowNoon = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 12, 0, 0);
    element('check-in').value = localTimeText(now);
    element('check-out').value = localTimeText(tomorrowNoon);
  }

  async loadEncoders() {
    try {
      const status = await call('GET', '/api/v1/status');
      this.encoders = Array.isArray(status.encoders) ? status.encoders : [];
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      if (error.status !== 401 && this.visible) {
        this.setOutcome(element('write-outcome'), failureText(error), 'failed');
      }
      return;
    }
    this.fillEncoders();
  }

  // The encoder list, keeping the choice on screen or, failing that, the one this browser chose
  // last (each desk's browser remembers its own encoder).
  fillEncoders() {
    const select = element('encoder');
    const wanted = select.value || localStorage.getItem(encoderKey);
    select.replaceChildren();
    for (const encoder of this.encoders) {
      const option = document.createElement('option');
      option.value = encoder.name;
      const name = encoder.name === 'local' ? t('keys.encoderLocal') : encoder.name;
      option.textContent = encoder.reachable === false ? t('keys.encoderDown', { name }) : name;
      select.append(option);
    }
    if (wanted && this.encoders.some((encoder) => encoder.name === wanted)) {
      select.value = wanted;
    }
  }

  // One operation at a time: while one runs, a click on any of the three buttons does nothing
  // (the encoder serves one card at a time, and a second write would cut a second key).
  async run(button, outcome, pendingText, operation) {
    if (this.busy) {
      return;
    }
    this.busy = true;
    const buttons = [element('write-card'), element('read-card'), element('erase-card')];
    for (const each of buttons) {
      each.setAttribute('aria-disabled', 'true');
    }
    button.setAttribute('aria-busy', 'true');
    this.setOutcome(outcome, t(pendingText), 'pending');
    try {
      const [text, kind] = await operation();
      this.setOutcome(outcome, text, kind);
    } catch (error) {
      if (!(error instanceof ApiError)) {
        this.setOutcome(outcome, String(error.message || error), 'failed');
        throw error;
      }
      if (error.status === 401) {
        // Back at sign-in: nothing of this clerk's work stays behind for the next one.
        this.setOutcome(outcome, '', null);
        return;
      }
      const unknown = (error.problem || {}).cardState === 'unknown';
      this.setOutcome(outcome, this.failure(error), unknown ? 'unknown' : 'failed');
    } finally {
      this.busy = false;
      for (const each of buttons) {
        each.removeAttribute('aria-disabled');
      }
      button.removeAttribute('aria-busy');
    }
  }

  failure(error) {
    const problem = error.problem || {};
    const input = problem.field && fieldInputs[problem.field];
    if (error.status === 400 && input) {
      element(input).setAttribute('aria-invalid', 'true');
      element(input).focus();
    }
    // The station went silent after the write was sent: the card may hold the key or not.
    if (problem.cardState === 'unknown') {
      return `${t('keys.unknown')} ${problem.detail || ''}`.trim();
    }
    return failureText(error);
  }

  setOutcome(outcome, text, kind) {
    outcome.textContent = text;
    outcome.className = kind ? `outcome ${kind}` : 'outcome';
  }

  encoder() {
    const name = element('encoder').value;
    if (!name) {
      throw new ApiError(400, { detail: t('keys.noEncoder'), field: 'encoder' });
    }
    return name;
  }

  // Empty fields are caught here, with the field named; everything else the server judges.
  required(fields) {
    for (const field of fields) {
      const id = fieldInputs[field];
      if (!element(id).value.trim()) {
        const label = document.querySelector(`label[for="${id}"]`).textContent;
        throw new ApiError(400, { detail: t('keys.needField', { field: label }), field });
      }
    }
  }

  async write() {
    const name = this.encoder();
    this.required(['building', 'floor', 'room', 'checkIn', 'checkOut']);
    const guest = element('guest').value;
    const answer = await call('POST', encoderPath(name, 'cards'), {
      body: {
        building: element('building').value.trim(),
        floor: element('floor').value.trim(),
        room: element('room').value.trim(),
        checkIn: inputTime(element('check-in')),
        checkOut: inputTime(element('check-out')),
        copy: element('copy').checked,
        guest,
        registerId: '',
      },
    });
    const values = {
      cardNo: answer.cardNo,
      checkIn: shownTime(answer.checkIn),
      checkOut: shownTime(answer.checkOut),
      guest,
    };
    return [t(guest ? 'keys.written' : 'keys.writtenNoGuest', values), 'ok'];
  }

  async read() {
    const answer = await call('GET', encoderPath(this.encoder(), 'card'));
    // The length counts the card's unit (hours, days, ...); an unknown unit leaves the number.
    const unit = t(`unit.${answer.unit}`);
    return [t('keys.readDone', {
      cardNo: answer.cardNo,
      lockId: answer.lockId,
      start: shownTime(answer.start),
      length: unit.startsWith('unit.') ? answer.length : `${answer.length} ${unit}`,
    }), 'ok'];
  }

  async erase() {
    await call('DELETE', encoderPath(this.encoder(), 'card'));
    return [t('keys.erased'), 'ok'];
  }
}
