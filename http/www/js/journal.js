// The journal page: who made, read or erased which key, newest first, a page at a time, and the
// same entries as a CSV file.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { inputTime, shownTime, pad } from './times.js';

const pageSize = 50;

// The columns in the table's order, with the text of each entry's cell.
const columns = [
  ['journal.col.time', (entry) => shownTime(entry.time)],
  ['journal.col.channel', (entry) => named('channel', entry.channel)],
  ['journal.col.who', (entry) => entry.who],
  ['journal.col.encoder', (entry) => entry.encoder],
  ['journal.col.operation', (entry) => named('operation', entry.operation)],
  ['journal.col.room', (entry) => entry.room],
  ['journal.col.cardNo', (entry) => entry.cardNo],
  ['journal.col.checkIn', (entry) => shownTime(entry.checkIn)],
  ['journal.col.checkOut', (entry) => shownTime(entry.checkOut)],
  ['journal.col.outcome', (entry) => named('outcome', entry.outcome)],
  ['journal.col.message', (entry) => [entry.code, entry.message].filter(Boolean).join(' ')],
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

export class JournalView {
  constructor() {
    this.next = null; // the cursor of the page after the last one shown
    this.query = null; // the filters of the entries on screen
    this.entries = [];
    this.loading = false;
    this.searched = false;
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
    this.searched = false;
    element('journal-rows').replaceChildren();
    element('journal-table').hidden = true;
    element('journal-more').hidden = true;
    element('journal-outcome').textContent = '';
  }

  languageChanged() {
    this.render();
  }

  // The filters as they stand in the form, empty ones left out.
  filters() {
    const query = new URLSearchParams();
    const room = element('filter-room').value.trim();
    if (room) {
      query.set('room', room);
    }
    for (const [name, id] of [['from', 'filter-from'], ['to', 'filter-to']]) {
      if (element(id).value) {
        query.set(name, inputTime(element(id)));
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
    this.searched = true;
    this.query = this.filters();
    this.entries = [];
    this.next = null;
    await this.load();
  }

  async more() {
    if (this.next) {
      await this.load();
    }
  }

  async load() {
    if (this.loading) {
      return;
    }
    this.loading = true;
    const outcome = element('journal-outcome');
    outcome.textContent = t('journal.loading');
    const query = new URLSearchParams(this.query);
    query.set('limit', String(pageSize));
    if (this.next) {
      query.set('after', this.next);
    }
    try {
      const page = await call('GET', `/api/v1/journal?${query}`);
      this.entries = this.entries.concat(Array.isArray(page.entries) ? page.entries : []);
      this.next = page.next || null;
      this.render();
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      outcome.textContent = failureText(error);
    } finally {
      this.loading = false;
    }
  }

  render() {
    if (!this.searched) {
      return;
    }
    const rows = this.entries.map((entry) => {
      const row = document.createElement('tr');
      for (const [label, text] of columns) {
        const cell = document.createElement('td');
        cell.dataset.label = t(label);
        // Journal texts (names, rooms, messages) come from outside: text, never markup.
        cell.textContent = text(entry) ?? '';
        row.append(cell);
      }
      return row;
    });
    element('journal-rows').replaceChildren(...rows);
    element('journal-table').hidden = rows.length === 0;
    element('journal-more').hidden = !this.next;
    const outcome = element('journal-outcome');
    if (rows.length === 0) {
      outcome.textContent = t('journal.none');
    } else {
      outcome.textContent = t(this.next ? 'journal.countMore' : 'journal.count', { count: rows.length });
    }
  }

  // The entries the filters select, all of them, as the server's CSV, saved as a file.
  async exportCsv() {
    const outcome = element('journal-outcome');
    outcome.textContent = t('journal.exporting');
    try {
      const blob = await call('GET', `/api/v1/journal?${this.filters()}`, { accept: 'text/csv' });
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
