"""The console in Chromium against the interface server for Windows (QJR7Doorlock.exe of the
x86-64 build under Wine): signing in, writing a key, finding it in the journal, changing a
setting that the options dialog's file then holds and the next card operation uses."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from console_support import ADMIN, AUDIT, DESK, ConsoleTestCase, Hub, program, run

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
        for account in (DESK, AUDIT, ADMIN):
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

    def test_a_setting_changed_on_the_settings_page_is_in_option_ini_and_used_by_the_encoder(self):
        with open(self.hub.file('Option.ini'), 'rb') as f:
            original = f.read()
        self.sign_in(ADMIN)
        self.go('settings')
        self.wait(lambda: self.by_id('set-AuthCode').get_attribute('value') != '')
        # The options dialog's OK saves its four fields, in this order, whichever one changed.
        shown = {key: self.by_id(f'set-{key}').get_attribute('value')
                 for key in ('PortName', 'VerIDName', 'CardTypeName')}
        field = self.by_id('set-AuthCode')
        field.clear()
        field.send_keys('24680')
        self.by_id('settings-save').click()
        self.wait_text('settings-outcome', lambda text: text.endswith('重启后生效。'), 30)

        # What doorlock-settings (the dialog's profile rules) writes into a copy of the file the
        # Windows server started with: the same bytes, GBK and CR LF.
        expected_folder = tempfile.mkdtemp(prefix='console-expected-')
        self.addCleanup(shutil.rmtree, expected_folder, True)
        with open(os.path.join(expected_folder, 'Option.ini'), 'wb') as f:
            f.write(original)
        for key, value in (('PortName', shown['PortName']), ('VerIDName', shown['VerIDName']),
                           ('AuthCode', '24680'), ('CardTypeName', shown['CardTypeName'])):
            run([program('doorlock-settings'), '--folder', expected_folder, 'set',
                 f'DoorlockOption.{key}', value])
        with open(os.path.join(expected_folder, 'Option.ini'), 'rb') as f:
            expected = f.read()
        with open(self.hub.file('Option.ini'), 'rb') as f:
            saved = f.read()
        self.assertNotEqual(saved, original)
        self.assertIn(b'AuthCode=24680\r\n', saved)
        self.assertEqual(saved, expected)

        # The next card operation on the Windows server's encoder uses it, without a restart.
        self.hub.encoder_sim('reset')
        self.hub.encoder_sim('card', '--lock', '01', '--start', '26050114', '--unit', '1',
                             '--length', '2', '--stop', '0', '--number', '00000000A2')
        self.assertEqual(self.hub.xml_read(), 0)
        calls = self.hub.encoder_calls()
        self.assertTrue(any(re.fullmatch(r'QJSDK_SetLockVer\(\d+,24680,\d+\) = 0', call)
                            for call in calls), calls)


if __name__ == '__main__':
    unittest.main()
