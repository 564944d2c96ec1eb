"""The console in Chromium against the interface server for Windows (QJR7Doorlock.exe of the
x86-64 build under Wine): signing in, writing a key, finding it in the journal."""

import os
import re
import signal
import subprocess
import unittest

from console_support import AUDIT, DESK, ConsoleTestCase, Hub

WINDOWS_FOLDER = os.environ.get('DOORLOCK_WINDOWS_PROGRAMS', '')
WINE = os.environ.get('DOORLOCK_WINE', '/usr/lib/wine/wine64')


class WindowsHub(Hub):
    """The hub run by Wine from the Windows build's program folder on the same data folder."""

    def launch(self):
        text = ''
        for section, keys in self.options.items():
            text += f'[{section}]\r\n' + ''.join(f'{k}={v}\r\n' for k, v in keys.items())
        self.write_file('Option.ini', text)
        environment = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        self.output = open(self.file('server-output.txt'), 'wb')
        self.process = subprocess.Popen(
            [WINE, os.path.join(WINDOWS_FOLDER, 'QJR7Doorlock.exe'), 'run', '--folder',
             self.folder], stdout=self.output, stderr=subprocess.STDOUT, env=environment)

    def stop(self):
        # Ctrl+C at its console: Wine hands SIGINT to the program as such.
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.output.close()
        self.process = None


@unittest.skipUnless(WINDOWS_FOLDER and os.path.isfile(os.path.join(WINDOWS_FOLDER,
                                                                    'QJR7Doorlock.exe')),
                     'the Windows build (./setup.sh windows) is not there')
class WindowsServerConsoleTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.hub = WindowsHub()
        cls.addClassCleanup(cls.hub.remove)
        for account in (DESK, AUDIT):
            cls.hub.add_user(*account)
        cls.hub.start()

    def test_a_key_written_from_the_console_is_in_the_journal(self):
        self.sign_in(DESK)
        self.wait(lambda: self.shown('view-keys'))
        # Over plain HTTP, as the Windows server says on its console.
        self.assertIn('over plain HTTP', self.hub.server_output())
        self.choose_encoder('local')
        self.fill_room('00', '03', '05', 'Windows Guest')
        written = self.press('write-card', 'write-outcome')
        match = re.search(r'写卡成功：卡号 (\d+)', written)
        self.assertIsNotNone(match, written)
        card_no = match.group(1)
        # The journal is the auditor's page.
        self.sign_out()
        self.sign_in(AUDIT)
        self.go('journal')
        self.wait(lambda: any(card_no in ' '.join(row) and '0305' in ' '.join(row)
                              for row in self.journal_rows()),
                  message=f'card {card_no} is not in the journal: {self.journal_rows()}')


if __name__ == '__main__':
    unittest.main()
