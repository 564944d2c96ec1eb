// The test dialog's other buttons on the key page: open and close the port of the encoder chosen
// there, and beep; after each, the encoder's state as the server found it.

import { call, encoderPath, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { clockNow } from './settings.js';

function element(id) {
  return document.getElementById(id);
}

export class TestPanel {
  constructor() {
    this.busy = false;
    this.last = null; // {encoder, portOpen, model} of the last answer
    element('open-port').addEventListener('click', () => this.run('test.open', 'port', { open: true }));
    element('close-port').addEventListener('click', () => this.run('test.close', 'port', { open: false }));
    element('beep').addEventListener('click', () => this.run('Beep', 'beep', undefined));
  }

  reset() {
    this.last = null;
    element('test-outcome').textContent = '';
    element('encoder-state').textContent = '';
  }

  languageChanged() {
    this.renderState();
  }

  renderState() {
    const state = element('encoder-state');
    if (!this.last) {
      state.textContent = '';
      return;
    }
    const port = this.last.portOpen === null ? 'test.portUnknown'
      : this.last.portOpen ? 'test.portOpen' : 'test.portClosed';
    state.textContent = `${this.last.encoder}: ` + t('test.state', {
      port: t(port), model: this.last.model || t('test.portUnknown'),
    });
  }

  async run(commandKey, resource, body) {
    if (this.busy) {
      return;
    }
    const select = element('encoder');
    const encoder = select.value;
    if (!encoder) {
      return;
    }
    // The encoder by the name the key page gives it ("本机" for this server's own).
    const shownName = select.selectedOptions[0] ? select.selectedOptions[0].textContent : encoder;
    const command = commandKey === 'Beep' ? 'Beep' : t(commandKey);
    const outcome = element('test-outcome');
    this.busy = true;
    outcome.className = 'outcome pending';
    outcome.textContent = t('test.busy', { command });
    try {
      const answer = await call('POST', encoderPath(encoder, resource),
        body === undefined ? {} : { body });
      outcome.className = `outcome ${answer.ok ? 'ok' : 'failed'}`;
      outcome.textContent = t(answer.ok ? 'test.done' : 'test.failed',
        { time: clockNow(), encoder: shownName, command });
      this.last = { encoder: shownName, portOpen: answer.portOpen, model: answer.model };
      this.renderState();
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      outcome.className = 'outcome failed';
      const code = (error.problem || {}).code;
      outcome.textContent = `${clockNow()} ` + (code === 'unsupported' ? t('test.unsupported')
        : code === 'unreachable' ? t('test.unreachable', { encoder: shownName })
          : failureText(error));
    } finally {
      this.busy = false;
    }
  }
}
