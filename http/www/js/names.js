// The console's names for what the API names by a fixed word: the server's own encoder is
// "local" in the API and the journal, and 本机 ("this PC") on every page of the console.

import { t } from './texts.js';

export function encoderName(name) {
  return name === 'local' ? t('encoder.local') : String(name ?? '');
}
