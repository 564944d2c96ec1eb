"""The console's administration pages against a real hub and a real station: settings saved
byte for byte as the options dialog and Upkeeper save them (compared with doorlock-settings,
which writes through the same profile rules), a save over a file changed meanwhile refused, the
test dialog's port and beep on both encoders, the room table emptied only once confirmed, the
accounts with their last administrator kept, the operation log followed without a reload, in
both languages and for each role, axe-core on every page at both sizes, and screenshots."""

import datetime
import os
import shutil
import sqlite3
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from console_support import (ADMIN, AUDIT, DESK, DESKTOP, PASSWORD, PHONE, ConsoleTestCase,
                             Station, program, run, set_viewport, start_hub)

# A hand-edited line, a section no one of ours writes and a Chinese value: all kept as they are.
HAND_EDITED = ('; edited by hand\r\n[Front desk]\r\nPrinter=前台打印机\r\n'
               '[DoorlockOption]\r\nPortName=com3\r\n')

NEW_SETTINGS = [
    # The options dialog's four, in the order its save writes them, then Upkeeper's four.
    ('PortName', 'COM5'), ('VerIDName', 'PA版'), ('AuthCode', '12345'), ('CardTypeName', 'EM卡'),
    ('DelayMinutes', '30'), ('DelayMinutes2', '120'), ('UseNativeDoorlockDb', '0'),
    ('SaveDoorlockRecord', '1'),
]


class AdminPagesTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)],
                            {('DoorlockOption', 'UseNativeDoorlockDb'): 1})
        cls.token = cls.hub.add_token('checker', 'admin')

    def setUp(self):
        super().setUp()
        for server in (self.hub, self.station):
            server.encoder_sim('reset')

    # -- helpers ----------------------------------------------------------------------------

    def option_ini(self):
        with open(self.hub.file('Option.ini'), 'rb') as f:
            return f.read()

    def hand_edit_option_ini(self):
        text = self.option_ini().decode('gbk')
        # The server's own keys stay; the hand-edited lines come first.
        with open(self.hub.file('Option.ini'), 'wb') as f:
            f.write((HAND_EDITED + text).encode('gbk'))

    def written_by_existing_writers(self, original, keys):
        """Option.ini as doorlock-settings writes `keys` into `original`, one by one: the
        profile rules that TOption::Save and TBaseItemsOption::Save follow."""
        folder = tempfile.mkdtemp(prefix='console-expected-')
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, 'Option.ini'), 'wb') as f:
            f.write(original)
        for key, value in keys:
            run([program('doorlock-settings'), '--folder', folder, 'set',
                 f'DoorlockOption.{key}', value])
        with open(os.path.join(folder, 'Option.ini'), 'rb') as f:
            return f.read()

    def journal(self, operation):
        db = sqlite3.connect(f'file:{self.hub.file("KeyJournal.db")}?mode=ro', uri=True)
        try:
            return db.execute('SELECT Who, Message FROM KeyJournal WHERE Operation = ? ORDER BY Id',
                              (operation,)).fetchall()
        finally:
            db.close()

    def issue(self, room, guest='Test'):
        """An XML issue for a stay from now to tomorrow noon (the room table keeps its start)."""
        checkout = time.strftime('%Y-%m-%d 12:00:00', time.localtime(time.time() + 86400))
        return self.hub.xml('issue', '--building', '00', '--floor', '01', '--room', room,
                            '--checkin', time.strftime('%Y-%m-%d %H:%M:%S'),
                            '--checkout', checkout, '--guest', guest)

    def rooms_in_table(self):
        """The rooms of Client.mdb's room table, as the server counts them in the file."""
        status, answer = self.hub.api('GET', '/api/v1/rooms', self.token)
        self.assertEqual(status, 200, answer)
        return answer['count']

    def english(self):
        self.by_id('language-switch').click()
        self.wait(lambda: self.driver.execute_script('return document.documentElement.lang') == 'en')

    def outcome(self, element_id, predicate, seconds=15):
        return self.wait_text(element_id, predicate, seconds)

    def set_field(self, key, value):
        field = self.by_id(f'set-{key}')
        if field.tag_name == 'select':
            Select(field).select_by_value(value)
        else:
            field.clear()
            field.send_keys(value)

    # -- settings ---------------------------------------------------------------------------

    def test_settings_are_saved_as_the_dialog_and_upkeeper_save_them_and_the_encoder_uses_them(self):
        self.hand_edit_option_ini()
        original = self.option_ini()
        self.sign_in(ADMIN)
        self.go('settings')
        # A stored port name in lower case selects its list item, as the dialog does.
        self.wait(lambda: self.by_id('set-PortName').get_attribute('value') == 'COM3')
        self.assertEqual(self.by_id('set-UseNativeDoorlockDb').get_attribute('value'), '1')
        for key, value in NEW_SETTINGS:
            self.set_field(key, value)
        # Enter saves, as the dialog's OK is its default button.
        self.by_id('set-DelayMinutes2').send_keys(Keys.ENTER)
        self.outcome('settings-outcome', lambda text: text.endswith('重启后生效。'))

        self.assertEqual(self.option_ini(),
                         self.written_by_existing_writers(original, NEW_SETTINGS))
        self.assertIn('前台打印机'.encode('gbk'), self.option_ini())
        # What the server reads at start says so beside the field while it differs.
        self.assertIn('重启后生效', self.by_id('set-DelayMinutes-force').text)
        journaled = {message for who, message in self.journal('settings') if who == ADMIN[0]}
        self.assertIn('DoorlockOption.AuthCode：0 → 12345', journaled)
        self.assertIn('DoorlockOption.DelayMinutes：0 → 30', journaled)

        # The encoder's fields from the next card operation on, without a restart.
        self.hub.encoder_sim('card', '--lock', '01', '--start', '26050114', '--unit', '1',
                             '--length', '2', '--stop', '0', '--number', '00000000A1')
        self.assertEqual(self.hub.xml_read(), 0)
        self.assertIn('QJSDK_SetLockVer(1,12345,1) = 0', self.hub.encoder_calls())

        # A value that is no number is refused with the dialog's message; nothing is written.
        before = self.option_ini()
        self.set_field('AuthCode', '12a')
        self.by_id('settings-save').click()
        self.outcome('settings-outcome', lambda text: "'12a' is not a valid integer value" in text)
        self.assertEqual(self.by_id('set-AuthCode').get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.option_ini(), before)

    def test_a_save_after_doorlock_settings_changed_the_file_is_refused_with_its_values(self):
        self.sign_in(ADMIN)
        self.english()
        self.go('settings')
        self.wait(lambda: self.by_id('set-AuthCode').get_attribute('value') != '')
        run([program('doorlock-settings'), '--folder', self.hub.folder, 'set',
             'DoorlockOption.AuthCode', '4242'])
        changed = self.option_ini()
        self.set_field('DelayMinutes', '15')
        self.by_id('settings-save').click()
        self.outcome('settings-outcome', lambda text: 'was changed after you read it' in text)
        self.assertEqual(self.option_ini(), changed)
        # The page now shows the file's values, and a save over them goes through.
        self.assertEqual(self.by_id('set-AuthCode').get_attribute('value'), '4242')
        self.set_field('DelayMinutes', '15')
        self.by_id('settings-save').click()
        self.outcome('settings-outcome', lambda text: text.endswith('after a restart.'))
        self.assertIn(b'DelayMinutes=15\r\n', self.option_ini())
        self.assertIn(b'AuthCode=4242\r\n', self.option_ini())

    # -- test buttons -----------------------------------------------------------------------

    def test_port_and_beep_on_the_local_encoder_and_the_stations_with_their_log_lines(self):
        self.sign_in(DESK)
        self.wait(lambda: self.shown('view-keys'))
        for encoder, server in (('local', self.hub), ('desk2', self.station)):
            self.choose_encoder(encoder)
            lines = server.log().count('端口关闭成功')
            self.by_id('close-port').click()
            self.outcome('test-outcome', lambda text: '关闭串口成功' in text)
            # The encoder by the key page's own name for it.
            name = self.driver.execute_script(
                'return document.getElementById("encoder").selectedOptions[0].textContent;')
            self.assertIn(f'{name}: 端口：未打开', self.by_id('encoder-state').text)
            self.wait(lambda: server.log().count('端口关闭成功') == lines + 1, 10,
                      f'no close line in the log of {encoder}')
            self.assertIn('QJSDK_ClosePort() = 0', server.encoder_calls())

            lines = server.log().count('端口打开成功！')
            self.by_id('open-port').click()
            self.outcome('test-outcome', lambda text: '打开串口成功' in text)
            self.assertIn('端口：已打开', self.by_id('encoder-state').text)
            self.wait(lambda: server.log().count('端口打开成功！') == lines + 1, 10)

            self.by_id('beep').click()
            self.outcome('test-outcome', lambda text: 'Beep成功' in text)
            self.assertIn('型号：QJ R7', self.by_id('encoder-state').text)
        # The card buttons still work on the reopened ports.
        self.choose_encoder('local')
        self.assertTrue(self.press('read-card', 'read-outcome'))
        # In English the outcome and the state are the console's own words.
        self.english()
        self.assertTrue(self.by_id('encoder-state').text.endswith('Port: open; model: QJ R7.'))
        name = self.driver.execute_script(
            'return document.getElementById("encoder").selectedOptions[0].textContent;')
        self.by_id('close-port').click()
        self.outcome('test-outcome', lambda text: text.endswith(f'{name}: Close port done.'))
        self.assertIn('Port: not open', self.by_id('encoder-state').text)
        self.by_id('open-port').click()
        self.outcome('test-outcome', lambda text: text.endswith(f'{name}: Open port done.'))

    # -- the room table ---------------------------------------------------------------------

    def test_the_room_table_is_emptied_after_the_confirmation_and_not_before(self):
        # Three rooms exactly, whatever the other tests issued.
        status, _ = self.hub.api('DELETE', f'/api/v1/rooms?count={self.rooms_in_table()}',
                                 self.token)
        self.assertEqual(status, 200)
        for room in ('01', '02', '03'):
            self.assertEqual(self.issue(room), 0)
        self.assertEqual(self.rooms_in_table(), 3)
        self.sign_in(ADMIN)
        self.go('rooms')
        self.outcome('rooms-count', lambda text: '3 个房间' in text)
        self.by_id('rooms-clear').click()
        self.wait(lambda: self.shown('rooms-confirm'))
        self.assertIn('将忘记 3 个房间', self.by_id('rooms-confirm-text').text)
        self.assertIn('复制卡', self.by_id('rooms-confirm-text').text)
        # Esc cancels, as the dialog's cancel button does: nothing is forgotten.
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.shown('rooms-confirm'))
        self.assertEqual(self.rooms_in_table(), 3)

        # The keyboard alone: Enter on the button, the question opens on Cancel, Shift+Tab to
        # the confirmation, Enter.
        self.by_id('rooms-clear').send_keys(Keys.ENTER)
        self.wait(lambda: self.shown('rooms-confirm'))
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'),
                         'rooms-confirm-no')
        self.driver.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'),
                         'rooms-confirm-yes')
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.outcome('rooms-outcome', lambda text: '3 个房间的起始时间已忘记' in text)
        self.assertEqual(self.rooms_in_table(), 0)
        self.assertEqual(self.journal('clear-rooms')[-1], (ADMIN[0], 'T_Room：3'))
        # The security officer finds it by its operation.
        status, page = self.hub.api('GET', '/api/v1/journal?operation=clear-rooms', self.token)
        self.assertEqual(status, 200, page)
        self.assertEqual((page['entries'][0]['who'], page['entries'][0]['message']),
                         (ADMIN[0], 'T_Room：3'))
        # A count confirmed for other rooms than the table holds is refused.
        self.assertEqual(self.issue('04'), 0)
        status, problem = self.hub.api('DELETE', '/api/v1/rooms?count=0', self.token)
        self.assertEqual((status, problem['code']), (409, 'changed'), problem)
        self.assertEqual(self.rooms_in_table(), 1)

    # -- accounts ---------------------------------------------------------------------------

    def accounts_file(self):
        with open(self.hub.file('Accounts.ini'), encoding='utf-8') as f:
            return f.read()

    def account_line(self, name):
        return next((line for line in self.accounts_file().splitlines()
                     if line.split(' ')[:2] in (['user', name], ['token', name])), None)

    def created_time(self, name):
        with open(self.hub.file('Accounts.created'), encoding='utf-8') as f:
            return next(line.split(' ')[1] for line in f.read().splitlines()
                        if line.split(' ')[0] == name)

    def created_cell(self, name):
        cells = self.driver.find_elements(
            By.CSS_SELECTOR, f'#user-rows tr[data-name="{name}"] td:nth-child(3)')
        return cells[0].text if cells else None

    def test_accounts_added_demoted_and_removed_and_the_last_admin_kept(self):
        self.sign_in(ADMIN)
        self.go('accounts')
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#user-rows tr[data-name]'))
        # The only admin account can be neither demoted nor removed.
        Select(self.by_id('change-user')).select_by_value(ADMIN[0])
        Select(self.by_id('change-role')).select_by_value('desk')
        self.by_id('user-set-role').click()
        self.outcome('accounts-outcome', lambda text: '最后一个管理员账户' in text)
        self.by_id('user-remove').click()
        self.wait(lambda: self.shown('accounts-confirm'))
        self.by_id('accounts-confirm-yes').click()
        self.outcome('accounts-outcome', lambda text: '最后一个管理员账户' in text)
        self.assertTrue(self.account_line(ADMIN[0]).startswith(f'user {ADMIN[0]} admin $argon2id$'))

        secret = 'night shift 99'
        self.by_id('user-name').send_keys('nightdesk')
        Select(self.by_id('user-role')).select_by_value('admin')
        self.by_id('user-password').send_keys(secret, Keys.ENTER)
        self.outcome('accounts-outcome', lambda text: '已添加“nightdesk”' in text)
        self.assertTrue(self.account_line('nightdesk').startswith('user nightdesk admin $argon2id$'))
        # The list shows when the account was made, as kept beside Accounts.ini: just now.
        made = self.created_time('nightdesk')
        self.assertLess(abs((datetime.datetime.now(datetime.timezone.utc)
                             - datetime.datetime.fromisoformat(made)).total_seconds()), 300)
        self.wait(lambda: self.created_cell('nightdesk') == made.replace('T', ' ')[:19])
        status, session = self.hub_sign_in('nightdesk', secret)
        self.assertEqual((status, session.get('role')), (200, 'admin'))

        Select(self.by_id('change-user')).select_by_value('nightdesk')
        Select(self.by_id('change-role')).select_by_value('audit')
        self.by_id('user-set-role').click()
        self.outcome('accounts-outcome', lambda text: '角色已改为审计' in text)
        self.assertTrue(self.account_line('nightdesk').startswith('user nightdesk audit '))

        self.by_id('token-name').send_keys('pms-link')
        self.by_id('token-add').click()
        self.wait(lambda: self.shown('token-shown'))
        token = self.by_id('token-value').get_attribute('value')
        self.assertEqual(len(token), 43)
        self.assertEqual(self.hub.api('GET', '/api/v1/status', token)[0], 200)
        self.assertNotIn(token, self.accounts_file())

        Select(self.by_id('remove-token')).select_by_value('pms-link')
        self.by_id('token-remove').click()
        self.wait(lambda: self.shown('accounts-confirm'))
        self.by_id('accounts-confirm-yes').click()
        self.outcome('accounts-outcome', lambda text: '已删除“pms-link”' in text)
        self.assertIsNone(self.account_line('pms-link'))
        self.assertEqual(self.hub.api('GET', '/api/v1/status', token)[0], 401)

        Select(self.by_id('change-user')).select_by_value('nightdesk')
        self.by_id('user-remove').click()
        self.wait(lambda: self.shown('accounts-confirm'))
        self.by_id('accounts-confirm-yes').click()
        self.outcome('accounts-outcome', lambda text: '已删除“nightdesk”' in text)
        self.assertIsNone(self.account_line('nightdesk'))

        # An account made before creation times were kept shows its time as unknown.
        os.remove(self.hub.file('Accounts.created'))
        self.go('settings')
        self.go('accounts')
        self.wait(lambda: self.created_cell(ADMIN[0]) == '未知')

        entries = self.journal('account')
        self.assertIn((ADMIN[0], 'nightdesk：添加，角色admin'), entries)
        self.assertIn((ADMIN[0], 'nightdesk：删除'), entries)
        for text in (secret, token):
            self.assertFalse(any(text in message for _, message in entries))
            self.assertNotIn(text, self.hub.log())

    def hub_sign_in(self, name, password):
        import http.client
        import json
        connection = http.client.HTTPConnection('127.0.0.1', self.hub.http_port, timeout=30)
        try:
            connection.request('POST', '/api/v1/session',
                               body=json.dumps({'name': name, 'password': password}),
                               headers={'Content-Type': 'application/json',
                                        'Origin': self.hub.url.rstrip('/')})
            response = connection.getresponse()
            return response.status, json.loads(response.read() or b'{}')
        finally:
            connection.close()

    # -- the operation log ------------------------------------------------------------------

    def test_the_log_shows_a_line_written_after_it_opened_and_downloads_the_file(self):
        self.sign_in(AUDIT)
        self.english()
        self.go('log')
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#log-entries li'))
        self.driver.execute_script('document.body.dataset.mark = "kept";')
        marker = 'Guest-after-open'
        self.assertEqual(self.issue('09', guest=marker), 0)
        written = time.monotonic()
        self.wait(lambda: marker in self.by_id('log-entries').text, 5,
                  'the new line did not appear')
        self.assertLess(time.monotonic() - written, 2.5)
        self.assertEqual(self.driver.execute_script('return document.body.dataset.mark'), 'kept')
        # Newest first. Read in one step: each second's new lines redraw the list.
        times = self.driver.execute_script(
            'return [...document.querySelectorAll("#log-entries li time")]'
            '.map(t => t.textContent).filter(t => t);')
        self.assertEqual(times, sorted(times, reverse=True))

        self.by_id('log-filter').send_keys(marker)
        self.wait(lambda: self.driver.execute_script(
            'const items = [...document.querySelectorAll("#log-entries li")];'
            'return items.length > 0 && items.every(i => i.textContent.includes(arguments[0]));',
            marker), message='the filter kept other lines')

        self.by_id('log-download').click()
        day = self.by_id('log-day').get_attribute('value').replace('-', '')
        path = os.path.join(self.downloads, f'{day}.LOG')
        self.wait(lambda: os.path.isfile(path) and os.path.getsize(path) > 0, 15,
                  'the file was not downloaded')
        with open(path, 'rb') as f, open(self.hub.file(f'{day}.LOG'), 'rb') as disk:
            downloaded, on_disk = f.read(), disk.read()
        self.assertTrue(on_disk.startswith(downloaded), 'not the file as it is on disk')
        self.assertIn(marker.encode('gbk'), downloaded)

        # A day is a date; nothing else reaches the file system.
        for bad in ('..%2F..%2Fetc%2Fpasswd', '2026-02-30', '20261218'):
            self.assertEqual(self.hub.api('GET', f'/api/v1/log/{bad}', self.token)[0], 400, bad)

    # -- roles ------------------------------------------------------------------------------

    def test_each_role_sees_its_pages_and_the_api_refuses_the_others(self):
        expected = {
            DESK: ['keys', 'status', 'about'],
            AUDIT: ['journal', 'status', 'log', 'about'],
            ADMIN: ['keys', 'journal', 'status', 'settings', 'rooms', 'accounts', 'log', 'about'],
        }
        for account, pages in expected.items():
            self.sign_in(account)
            shown = [link.get_attribute('id')[4:] for link in
                     self.driver.find_elements(By.CSS_SELECTOR, '#nav a') if link.is_displayed()]
            self.assertEqual(sorted(shown), sorted(pages), account)
            self.go('about')
            self.outcome('about-version', lambda text: text == '版本 1.0.0.0')
            self.sign_out()
        desk = self.hub.add_token('desk-robot', 'desk')
        for method, path in (('GET', '/api/v1/settings'), ('GET', '/api/v1/rooms'),
                             ('GET', '/api/v1/accounts'), ('GET', '/api/v1/log')):
            self.assertEqual(self.hub.api(method, path, desk)[0], 403, path)

    # -- accessibility and screenshots ------------------------------------------------------

    def test_every_new_page_is_accessible_at_both_sizes_and_photographed(self):
        self.sign_in(ADMIN)
        pages = {'keys': 'test-panel', 'settings': 'readonly-rows', 'rooms': 'rooms-count',
                 'accounts': 'user-rows', 'log': 'log-entries', 'about': 'library-rows'}
        for language in ('zh', 'en'):
            if language == 'en':
                self.english()
            for size, size_name in ((DESKTOP, 'desktop'), (PHONE, 'phone')):
                set_viewport(self.driver, size)
                for page, ready in pages.items():
                    self.go(page)
                    self.wait(lambda: self.by_id(ready).text != '' or page == 'keys')
                    self.assert_no_sideways_scrolling(f'{page} {size_name} {language}')
                    self.assert_accessible(f'{page} {size_name} {language}')
                    self.screenshot(f'admin-{page}-{size_name}-{language}')
        set_viewport(self.driver, DESKTOP)
        self.go('rooms')
        self.wait(lambda: self.by_id('rooms-count').text != '')
        self.by_id('rooms-clear').click()
        self.wait(lambda: self.shown('rooms-confirm'))
        self.assert_accessible('rooms confirmation')
        self.screenshot('admin-rooms-confirm-en')
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)


if __name__ == '__main__':
    unittest.main()
