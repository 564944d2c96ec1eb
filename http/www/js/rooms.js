// The records page: Upkeeper's emptying of the room table, behind a confirmation that says how
// many rooms' start times are forgotten and what that does to extra cards.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { clockNow } from './settings.js';

function element(id) {
  return document.getElementById(id);
}

export class RoomsView {
  constructor() {
    this.count = null;
    element('rooms-clear').addEventListener('click', () => this.ask());
    element('rooms-confirm-yes').addEventListener('click', () => this.clear());
    element('rooms-confirm-no').addEventListener('click', () => element('rooms-confirm').close());
    element('rooms-confirm').addEventListener('close', () => element('rooms-clear').focus());
  }

  show() {
    this.load();
  }

  hide() {
    if (element('rooms-confirm').open) {
      element('rooms-confirm').close();
    }
  }

  reset() {
    this.count = null;
    element('rooms-count').textContent = '';
    element('rooms-outcome').textContent = '';
  }

  languageChanged() {
    this.render();
  }

  render() {
    element('rooms-count').textContent = this.count === null ? '' : t('rooms.count', { count: this.count });
    element('rooms-confirm-text').textContent = t('rooms.confirmText', { count: this.count ?? 0 });
  }

  outcome(text, kind) {
    const outcome = element('rooms-outcome');
    outcome.textContent = text;
    outcome.className = `outcome ${kind || ''}`;
  }

  async load() {
    try {
      this.count = (await call('GET', '/api/v1/rooms')).count;
      this.render();
      return true;
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      this.outcome(failureText(error), 'failed');
      return false;
    }
  }

  async ask() {
    // The count the question names is the one the server is asked to clear.
    if (!(await this.load())) {
      return;
    }
    element('rooms-confirm').showModal();
    element('rooms-confirm-no').focus();
  }

  async clear() {
    element('rooms-confirm').close();
    try {
      const answer = await call('DELETE', `/api/v1/rooms?count=${this.count}`);
      this.outcome(t('rooms.cleared', { time: clockNow(), count: answer.cleared }), 'ok');
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      const problem = error.problem || {};
      this.outcome(problem.code === 'changed'
        ? t('rooms.changedMeanwhile', { count: problem.count }) : failureText(error), 'failed');
    }
    await this.load();
  }
}
