// The key page: write, read and erase a card at one encoder, in the words of the server's
// door-lock test dialog. Only the three buttons act: Enter in a field does nothing, so that a
// clerk finishing a name never cuts a second key over the first.

import { call, encoderPath, ApiError } from './api.js';
import { t } from './texts.js';
import { failureOf, showFailure } from './failure.js';
import { encoderName } from './names.js';
import { localTimeText, inputTime, shownTime, clockText } from './times.js';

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

const outcomeIds = ['write-outcome', 'read-outcome', 'erase-outcome'];

function element(id) {
  return document.getElementById(id);
}

function labelOf(id) {
  const label = document.querySelector(`label[for="${id}"]`);
  return label ? label.textContent : id;
}

export class KeysView {
  constructor() {
    this.busy = false;
    this.visible = false;
    this.encoders = []; // [{name, reachable}] from the last status
    this.lastRead = null; // {encoder, cardNo, lockId} of the card read last, until anything else
    this.outcomes = {}; // by outcome id: {text, kind, at, earlier, failure}
    element('keys-form').addEventListener('submit', (event) => event.preventDefault());
    element('write-card').addEventListener('click', () => {
      this.run(element('write-card'), 'write-outcome', 'keys.writing', () => this.write());
    });
    element('read-card').addEventListener('click', () => {
      this.run(element('read-card'), 'read-outcome', 'keys.reading', () => this.read());
    });
    element('erase-card').addEventListener('click', () => this.askErase());
    element('erase-yes').addEventListener('click', () => this.closeErase(true));
    element('erase-no').addEventListener('click', () => this.closeErase(false));
    element('erase-dialog').addEventListener('cancel', () => {
      // Escape: the same as 取消.
      this.pendingErase = false;
      element('erase-card').focus();
    });
    element('encoder').addEventListener('change', () => {
      localStorage.setItem(encoderKey, element('encoder').value);
      this.lastRead = null;
    });
    for (const id of Object.values(fieldInputs)) {
      element(id).addEventListener('input', () => element(id).removeAttribute('aria-invalid'));
    }
  }

  // Each time the page comes on screen the stay starts now: a page left open since the morning
  // must not offer the morning's time.
  show() {
    this.visible = true;
    this.defaultStay();
    this.loadEncoders();
  }

  hide() {
    this.visible = false;
    if (element('erase-dialog').open) {
      element('erase-dialog').close();
    }
  }

  // After a sign-out nothing of the last clerk's work stays on the page.
  reset() {
    element('keys-form').reset();
    this.outcomes = {};
    this.lastRead = null;
    for (const id of outcomeIds) {
      this.render(id);
    }
    element('check-in').value = '';
    element('check-out').value = '';
    for (const id of Object.values(fieldInputs)) {
      element(id).removeAttribute('aria-invalid');
    }
  }

  languageChanged() {
    this.fillEncoders();
    for (const id of outcomeIds) {
      this.render(id);
    }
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
        this.setOutcome('write-outcome', { failure: failureOf(error), kind: 'failed' });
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
      const name = encoderName(encoder.name);
      option.textContent = encoder.reachable === false ? t('keys.encoderDown', { name }) : name;
      select.append(option);
    }
    if (wanted && this.encoders.some((encoder) => encoder.name === wanted)) {
      select.value = wanted;
    }
  }

  // 销卡 asks first, naming the card when it was the last one read at this encoder.
  askErase() {
    if (this.busy) {
      return;
    }
    let name;
    try {
      name = this.encoder();
    } catch (error) {
      this.startOutcomes('erase-outcome');
      this.showError('erase-outcome', error);
      return;
    }
    element('erase-dialog-question').textContent =
      t('keys.eraseQuestion', { encoder: encoderName(name) });
    const card = this.lastRead && this.lastRead.encoder === name ? this.lastRead : null;
    element('erase-dialog-card').textContent = card
      ? t('keys.eraseReadCard', { cardNo: card.cardNo, lockId: card.lockId })
      : t('keys.eraseUnread');
    this.pendingErase = true;
    element('erase-dialog').showModal();
    element('erase-no').focus();
  }

  closeErase(confirmed) {
    if (!this.pendingErase) {
      return;
    }
    this.pendingErase = false;
    element('erase-dialog').close();
    element('erase-card').focus();
    if (confirmed) {
      this.run(element('erase-card'), 'erase-outcome', 'keys.erasing', () => this.erase());
    }
  }

  // One operation at a time: while one runs, a click on any of the three buttons does nothing
  // (the encoder serves one card at a time, and a second write would cut a second key).
  async run(button, outcomeId, pendingText, operation) {
    if (this.busy) {
      return;
    }
    this.busy = true;
    const buttons = [element('write-card'), element('read-card'), element('erase-card')];
    for (const each of buttons) {
      each.setAttribute('aria-disabled', 'true');
    }
    button.setAttribute('aria-busy', 'true');
    this.startOutcomes(outcomeId);
    this.setOutcome(outcomeId, { text: t(pendingText), kind: 'pending', at: null });
    try {
      const [text, kind] = await operation();
      this.setOutcome(outcomeId, { text, kind });
    } catch (error) {
      if (!(error instanceof ApiError)) {
        this.setOutcome(outcomeId, { text: String(error.message || error), kind: 'failed' });
        throw error;
      }
      if (error.status === 401) {
        // Back at sign-in: nothing of this clerk's work stays behind for the next one.
        this.setOutcome(outcomeId, null);
        return;
      }
      this.showError(outcomeId, error);
    } finally {
      this.busy = false;
      for (const each of buttons) {
        each.removeAttribute('aria-disabled');
      }
      button.removeAttribute('aria-busy');
    }
  }

  // A new operation begins: what the other buttons say is from before it.
  startOutcomes(outcomeId) {
    for (const id of outcomeIds) {
      if (id !== outcomeId && this.outcomes[id] && !this.outcomes[id].earlier) {
        this.outcomes[id].earlier = true;
        this.render(id);
      }
    }
  }

  showError(outcomeId, error) {
    const problem = error.problem || {};
    const input = problem.field && fieldInputs[problem.field];
    if (error.status === 400 && input) {
      element(input).setAttribute('aria-invalid', 'true');
      element(input).focus();
      problem.fieldLabel = labelOf(input);
    }
    const failure = failureOf(error);
    // The station went silent after the write was sent: the card may hold the key or not.
    if (problem.cardState === 'unknown') {
      failure.text = `${t('keys.unknown')} ${failure.text}`;
    }
    this.setOutcome(outcomeId, {
      failure,
      kind: problem.cardState === 'unknown' ? 'unknown' : 'failed',
    });
  }

  // `outcome`: {text | failure, kind}; null empties it. It is stamped with the time it came.
  setOutcome(outcomeId, outcome) {
    this.outcomes[outcomeId] = outcome
      ? { at: outcome.kind === 'pending' ? null : new Date(), earlier: false, ...outcome }
      : null;
    this.render(outcomeId);
  }

  render(outcomeId) {
    const target = element(outcomeId);
    const outcome = this.outcomes[outcomeId];
    if (!outcome) {
      target.replaceChildren();
      target.className = 'outcome';
      return;
    }
    const parts = [];
    if (outcome.at) {
      const when = document.createElement('time');
      when.className = 'outcome-time';
      when.dateTime = localTimeText(outcome.at);
      when.textContent = outcome.earlier
        ? `${t('keys.earlier')} ${clockText(outcome.at)}`
        : clockText(outcome.at);
      parts.push(when, ' ');
    }
    const body = document.createElement('span');
    body.className = 'outcome-body';
    if (outcome.failure) {
      showFailure(body, outcome.failure);
    } else {
      body.textContent = outcome.text;
    }
    parts.push(body);
    target.replaceChildren(...parts);
    target.className = ['outcome', outcome.kind, outcome.earlier ? 'earlier' : '']
      .filter(Boolean).join(' ');
  }

  encoder() {
    const name = element('encoder').value;
    if (!name) {
      throw ApiError.own(t('keys.noEncoder'), 'encoder');
    }
    return name;
  }

  // Empty fields are caught here, with the field named; everything else the server judges.
  required(fields) {
    for (const field of fields) {
      const id = fieldInputs[field];
      if (!element(id).value.trim()) {
        throw ApiError.own(t('keys.needField', { field: labelOf(id) }), field);
      }
    }
  }

  async write() {
    this.lastRead = null;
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
    // The next guest's stay starts from the time of the next key, not this one's.
    this.defaultStay();
    return [t(guest ? 'keys.written' : 'keys.writtenNoGuest', values), 'ok'];
  }

  async read() {
    this.lastRead = null;
    const name = this.encoder();
    const answer = await call('GET', encoderPath(name, 'card'));
    this.lastRead = { encoder: name, cardNo: answer.cardNo, lockId: answer.lockId };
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
    const name = this.encoder();
    const card = this.lastRead && this.lastRead.encoder === name ? this.lastRead : null;
    this.lastRead = null;
    await call('DELETE', encoderPath(name, 'card'));
    return [card ? t('keys.erasedCard', { cardNo: card.cardNo }) : t('keys.erased'), 'ok'];
  }
}
