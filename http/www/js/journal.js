// The journal page: who made, read or erased which key, newest first, a page at a time, and the
// same entries as a CSV file.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { encoderName } from './names.js';
import { inputClock, timeElement, pad } from './times.js';

const pageSize = 50;

// The columns in the table's order, with the content of each entry's cell: text, or an element.
const columns = [
  ['journal.col.time', (entry) => timeElement(entry.time)],
  ['journal.col.channel', (entry) => named('channel', entry.channel)],
  ['journal.col.who', (entry) => entry.who],
  ['journal.col.encoder', (entry) => encoderName(entry.encoder)],
  ['journal.col.operation', (entry) => named('operation', entry.operation)],
  ['journal.col.room', (entry) => entry.room],
  ['journal.col.cardNo', (entry) => entry.cardNo],
  ['journal.col.checkIn', (entry) => entry.checkIn ? timeElement(entry.checkIn) : ''],
  ['journal.col.checkOut', (entry) => entry.checkOut ? timeElement(entry.checkOut) : ''],
  ['journal.col.outcome', (entry) => outcomeWord(entry.outcome)],
  ['journal.col.code', (entry) => entry.code],
  ['journal.col.message', (entry) => entry.message],
];

function element(id) {
  return document.getElementById(id);
}

// The page's word for a value the API names (http, erase, ok, ...), or the value itself.
function named(kind, value) {
  if (value === null || value === undefined) {
    return '';
  }
  const key = `${kind}.${value}`;
  const text = t(key);
  return text === key ? String(value) : text;
}

// The outcome in a span of its own, which the style sheet marks for failed and unknown rows.
function outcomeWord(outcome) {
  const word = document.createElement('span');
  word.className = 'outcome-word';
  word.textContent = named('outcome', outcome);
  return word;
}

export class JournalView {
  constructor() {
    this.next = null; // the cursor of the page after the last one shown
    this.query = null; // the filters of the entries on screen
    this.entries = [];
    this.total = null; // how many entries the filters select, from the first page
    this.loading = false;
    this.searched = false;
    this.round = 0; // counts searches, so that the answer to an older one is left alone
    element('journal-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.search();
    });
    element('journal-more').addEventListener('click', () => this.more());
    element('journal-export').addEventListener('click', () => this.exportCsv());
  }

  show() {
    if (!this.searched) {
      this.search();
    }
  }

  hide() {}

  reset() {
    element('journal-form').reset();
    this.next = null;
    this.query = null;
    this.entries = [];
    this.total = null;
    this.searched = false;
    this.round += 1;
    element('journal-rows').replaceChildren();
    element('journal-table').hidden = true;
    element('journal-more').hidden = true;
    element('journal-outcome').textContent = '';
  }

  languageChanged() {
    if (this.searched) {
      element('journal-rows').replaceChildren(...this.entries.map((entry) => this.row(entry)));
      this.sayCount();
    }
  }

  // The filters as they stand in the form, empty ones left out. A date alone means the whole
  // day: from its start, to its end (the server takes a bare date so). Throws for a time
  // without its date.
  filters() {
    const query = new URLSearchParams();
    const room = element('filter-room').value.trim();
    if (room) {
      query.set('room', room);
    }
    for (const [name, id] of [['from', 'filter-from'], ['to', 'filter-to']]) {
      const date = element(id).value;
      const time = element(`${id}-time`);
      element(id).removeAttribute('aria-invalid');
      if (!date && (time.value || element(id).validity.badInput)) {
        element(id).setAttribute('aria-invalid', 'true');
        element(id).focus();
        throw new Error(t('journal.needDate', { field: t(`journal.${name}`) }));
      }
      if (date) {
        query.set(name, time.value ? `${date}T${inputClock(time)}` : date);
      }
    }
    for (const [name, id] of [['channel', 'filter-channel'], ['operation', 'filter-operation']]) {
      if (element(id).value) {
        query.set(name, element(id).value);
      }
    }
    return query;
  }

  async search() {
    let query;
    try {
      query = this.filters();
    } catch (error) {
      element('journal-outcome').textContent = error.message;
      return;
    }
    this.searched = true;
    this.round += 1;
    this.query = query;
    this.entries = [];
    this.total = null;
    this.next = null;
    this.loading = false;
    element('journal-rows').replaceChildren();
    await this.load();
  }

  async more() {
    if (this.next) {
      await this.load();
    }
  }

  // The next page, its rows added below those on screen (the rows there are left as they are,
  // so that a further page costs the same at 5,000 rows as at 50).
  async load() {
    if (this.loading) {
      return;
    }
    this.loading = true;
    const round = this.round;
    const outcome = element('journal-outcome');
    const more = element('journal-more');
    // A further page leaves the count on screen until it comes: a text changed above 5,000
    // rows costs a frame of its own.
    if (this.next) {
      more.setAttribute('aria-busy', 'true');
    } else {
      outcome.textContent = t('journal.loading');
    }
    const query = new URLSearchParams(this.query);
    query.set('limit', String(pageSize));
    if (this.next) {
      query.set('after', this.next);
    }
    try {
      const page = await call('GET', `/api/v1/journal?${query}`);
      if (round !== this.round) {
        return;
      }
      const entries = Array.isArray(page.entries) ? page.entries : [];
      if (typeof page.total === 'number') {
        this.total = page.total;
      }
      this.entries.push(...entries);
      this.next = page.next || null;
      element('journal-rows').append(...entries.map((entry) => this.row(entry)));
      this.sayCount();
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      if (round === this.round) {
        outcome.textContent = failureText(error);
      }
    } finally {
      if (round === this.round) {
        this.loading = false;
      }
      more.removeAttribute('aria-busy');
    }
  }

  row(entry) {
    const row = document.createElement('tr');
    if (entry.outcome === 'failed' || entry.outcome === 'unknown') {
      row.className = entry.outcome;
    }
    for (const [label, content] of columns) {
      const cell = document.createElement('td');
      cell.dataset.label = t(label);
      // Journal texts (names, rooms, messages) come from outside: text, never markup.
      const value = content(entry);
      if (value instanceof Node) {
        cell.append(value);
      } else {
        cell.textContent = value ?? '';
      }
      row.append(cell);
    }
    return row;
  }

  sayCount() {
    const count = this.entries.length;
    element('journal-table').hidden = count === 0;
    element('journal-more').hidden = !this.next;
    const outcome = element('journal-outcome');
    if (count === 0) {
      outcome.textContent = t('journal.none');
    } else if (this.total !== null) {
      outcome.textContent = t('journal.shown', { count, total: Math.max(this.total, count) });
    } else {
      outcome.textContent = t(this.next ? 'journal.countMore' : 'journal.count', { count });
    }
  }

  // The entries the filters select, all of them, as the server's CSV, saved as a file.
  async exportCsv() {
    const outcome = element('journal-outcome');
    let query;
    try {
      query = this.filters();
    } catch (error) {
      outcome.textContent = error.message;
      return;
    }
    outcome.textContent = t('journal.exporting');
    try {
      const blob = await call('GET', `/api/v1/journal?${query}`, { accept: 'text/csv' });
      const now = new Date();
      const file = `key-journal-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}` +
        `-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.csv`;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = file;
      link.hidden = true;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      outcome.textContent = t('journal.exported', { file });
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      outcome.textContent = failureText(error);
    }
  }
}
