"""The key page against a real hub with its own simulated encoder and a real station: what each
button says when the encoder or the station fails, one operation at a time, the keyboard alone,
and a hostile guest name shown as text."""

import datetime
import re
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from console_support import DESK, PASSWORD, ConsoleTestCase, Station, start_hub

HOSTILE = '<img src=x onerror=alert(1)>'
CARD_FUNCTIONS = ('QJSDK_WriteGuestCard', 'QJSDK_ReadGuestCard', 'QJSDK_ClearGuestCard')
OUTCOMES = ('write-outcome', 'read-outcome', 'erase-outcome')
CJK = re.compile('[\u3000-\u9fff\uff00-\uffef]')


class KeysPageTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        # A short wait for a station, so that a silent one leaves a card unknown quickly.
        cls.hub = start_hub(cls, [('desk2', cls.station)],
                            {('FiasOption', 'StationTimeoutSeconds'): 2})
        cls.token = cls.hub.add_token('checker', 'admin')

    def setUp(self):
        super().setUp()
        for server in (self.hub, self.station):
            server.encoder_sim('reset')
            server.encoder_sim('latency', '0')
        self.sign_in(DESK)
        self.wait(lambda: self.shown('view-keys'))

    def calls(self, server, function):
        return sum(1 for line in server.encoder_calls() if line.startswith(function + '('))

    def test_written_card_is_read_back_and_erased_with_its_outcome_beside_each_button(self):
        self.choose_encoder('local')
        self.fill_room('00', '03', '05', 'Zhang San')
        written = self.press('write-card', 'write-outcome')
        match = re.search(r'写卡成功：卡号 (\d+)，(\S+ \S+) 至 (\S+ \S+)，客人 Zhang San', written)
        self.assertIsNotNone(match, written)
        card_no = match.group(1)
        # The stay by default: from now to tomorrow at noon, as written on the card.
        self.assertTrue(match.group(3).endswith(' 12:00:00'), written)

        read = self.press('read-card', 'read-outcome')
        self.assertRegex(read, rf'^卡号 {card_no}，门锁编码 05，起始 .+，时长 .+。$')
        self.assertEqual(self.erase_card(), f'销卡成功：卡号 {card_no}。')
        # Each outcome stays beside its own button.
        self.assertIn(card_no, self.by_id('write-outcome').text)

    def failure(self, outcome_id):
        """The words of a failed outcome and the server's own text beside them."""
        return self.driver.execute_script(
            'const o = document.getElementById(arguments[0]);'
            'const words = o.querySelector(".failure-text");'
            'const server = o.querySelector(".failure-detail [lang=zh-CN]");'
            'return [words ? words.textContent : null, server ? server.textContent : null];',
            outcome_id)

    def test_failures_are_said_in_the_consoles_words_with_the_servers_text_as_a_detail(self):
        # What a PMS is answered for the same fault, to compare with what the page shows.
        def detail(method, path, body=None):
            status, problem = self.hub.api(method, path, self.token, body)
            self.assertGreaterEqual(status, 400, problem)
            return problem['detail']

        self.choose_encoder('local')
        self.hub.encoder_sim('remove')
        no_card = detail('GET', '/api/v1/encoders/local/card')
        for language, words in (('zh', '发卡器上没有可用的卡片：请放好卡片后重试。'),
                                ('en', 'No usable card on the encoder: place a card on it '
                                       'and try again.')):
            with self.subTest(language):
                if language == 'en':
                    self.by_id('language-switch').click()
                self.press('read-card', 'read-outcome')
                self.assertEqual(self.failure('read-outcome'), [words, no_card])
                self.assertIn('failed', self.by_id('read-outcome').get_attribute('class'))

        # Unplugged: the words and when to try again, in English only; the server's Chinese as
        # the detail.
        self.hub.encoder_sim('unplug')
        unplugged = detail('DELETE', '/api/v1/encoders/local/card')
        self.erase_card()
        words, server = self.failure('erase-outcome')
        self.assertRegex(words, r'^The encoder is not connected, or its port is not open\. '
                                r'Try again in \d+ s\.$')
        self.assertIsNone(CJK.search(words), words)
        self.assertEqual(server, unplugged)
        self.by_id('language-switch').click()
        self.wait(lambda: self.by_id('write-card').text == '写卡')

        # An empty room is named before anything reaches the encoder, and the field has focus.
        writes = self.calls(self.hub, 'QJSDK_WriteGuestCard')
        self.fill_room('00', '01', '')
        self.assertEqual(self.press('write-card', 'write-outcome'), '请填写“房号”。')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'room')
        self.assertEqual(self.by_id('room').get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.calls(self.hub, 'QJSDK_WriteGuestCard'), writes)

    def test_enter_in_a_field_writes_reads_and_erases_nothing(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '21', 'Zhang San')
        before = [self.calls(self.hub, function) for function in CARD_FUNCTIONS]
        for element_id in ('building', 'floor', 'room', 'guest', 'check-in', 'check-out', 'copy'):
            self.by_id(element_id).send_keys(Keys.ENTER)
        # A write would have started at once: its outcome would say so.
        time.sleep(1)
        self.assertEqual([self.by_id(i).text for i in OUTCOMES], ['', '', ''])
        self.assertEqual([self.calls(self.hub, function) for function in CARD_FUNCTIONS], before)
        # The button still writes, once.
        self.assertIn('写卡成功', self.press('write-card', 'write-outcome'))
        self.assertEqual(self.calls(self.hub, 'QJSDK_WriteGuestCard'), before[0] + 1)

    def test_erase_asks_first_naming_the_card_just_read_and_earlier_outcomes_are_marked(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '23')
        card_no = re.search(r'卡号 (\d+)', self.press('write-card', 'write-outcome')).group(1)
        clears = self.calls(self.hub, 'QJSDK_ClearGuestCard')

        def ask():
            self.by_id('erase-card').click()
            self.wait(lambda: self.shown('erase-dialog'), message='销卡 did not ask first')
            self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'erase-no')
            return [self.by_id(i).text for i in ('erase-dialog-question', 'erase-dialog-card')]

        # Not read since it was written: the dialog says so. 取消 and Escape erase nothing.
        self.assertEqual(ask(), ['清除本机上的卡片？', '这张卡还没有读过：先读卡可以确认是哪张卡。'])
        self.by_id('erase-no').click()
        self.wait(lambda: not self.shown('erase-dialog'))
        self.press('read-card', 'read-outcome')
        self.assertEqual(ask(), ['清除本机上的卡片？', f'这张卡刚读过：卡号 {card_no}，门锁编码 23。'])
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.wait(lambda: not self.shown('erase-dialog'))
        self.assertEqual(self.calls(self.hub, 'QJSDK_ClearGuestCard'), clears)
        self.assertEqual(self.by_id('erase-outcome').text, '')

        self.assertEqual(self.erase_card(), f'销卡成功：卡号 {card_no}。')
        self.assertEqual(self.calls(self.hub, 'QJSDK_ClearGuestCard'), clears + 1)
        # Each outcome with its time; those of the write and the read marked as earlier.
        clock = r'\d{2}:\d{2}:\d{2}'
        self.assertRegex(self.outcome_time('erase-outcome'), rf'^{clock}$')
        for outcome_id in ('write-outcome', 'read-outcome'):
            self.assertRegex(self.outcome_time(outcome_id), rf'^之前 {clock}$')
            self.assertIn('earlier', self.by_id(outcome_id).get_attribute('class'))
        self.assertNotIn('earlier', self.by_id('erase-outcome').get_attribute('class'))

        # In English, the same question.
        self.by_id('language-switch').click()
        self.assertRegex(self.outcome_time('write-outcome'), rf'^Earlier {clock}$')
        self.assertEqual(ask()[0], 'Erase the card on this PC?')
        self.by_id('erase-no').click()
        self.by_id('language-switch').click()

    def stay(self):
        return [self.by_id(i).get_attribute('value') for i in ('check-in', 'check-out')]

    def set_stay(self, check_in, check_out):
        self.driver.execute_script(
            'document.getElementById("check-in").value = arguments[0];'
            'document.getElementById("check-out").value = arguments[1];', check_in, check_out)

    def assert_default_stay(self):
        check_in, check_out = self.stay()
        now = datetime.datetime.now()
        started = datetime.datetime.fromisoformat(check_in)
        self.assertLess(abs((now - started).total_seconds()), 10, check_in)
        tomorrow = (now + datetime.timedelta(days=1)).date()
        self.assertIn(check_out, (f'{tomorrow}T12:00', f'{tomorrow}T12:00:00'))

    def test_stay_starts_afresh_each_time_the_page_shows_and_after_each_key(self):
        self.choose_encoder('local')
        self.assert_default_stay()
        # A page shown since the morning: back on it, the stay starts now.
        self.set_stay('2026-01-01T08:00:00', '2026-01-02T12:00:00')
        self.go('status')
        self.go('keys')
        self.assert_default_stay()
        # A stay of the clerk's own is written as typed; the next key starts afresh.
        later = datetime.datetime.now() + datetime.timedelta(days=3)
        check_out = later.strftime('%Y-%m-%dT11:00:00')
        self.set_stay(self.stay()[0], check_out)
        self.fill_room('00', '01', '25')
        written = self.press('write-card', 'write-outcome')
        self.assertIn(check_out.replace('T', ' '), written)
        self.assert_default_stay()

    def test_card_at_a_silent_station_must_be_read_before_it_is_handed_out(self):
        self.station.encoder_sim('latency', '5000')
        self.choose_encoder('desk2')
        self.fill_room('00', '02', '07')
        outcome = self.press('write-card', 'write-outcome')
        self.assertIn('卡片状态未知：请先读卡确认，再把卡交给客人。', outcome)
        self.assertIn('unknown', self.by_id('write-outcome').get_attribute('class'))
        self.assertNotIn('写卡成功', outcome)

    def test_second_click_while_an_operation_runs_does_nothing(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '09')
        functions = ('QJSDK_WriteGuestCard', 'QJSDK_ReadGuestCard', 'QJSDK_ClearGuestCard')

        def counts():
            return [self.calls(self.hub, function) for function in functions]

        # What one write asks of the encoder (it reads its card back for the number).
        before = counts()
        self.assertIn('写卡成功', self.press('write-card', 'write-outcome'))
        one_write = [after - first for after, first in zip(counts(), before)]

        self.hub.encoder_sim('latency', '1000')
        before = counts()
        self.by_id('write-card').click()
        self.by_id('write-card').click()
        self.by_id('read-card').click()
        self.by_id('erase-card').click()
        self.assertIn('写卡成功', self.wait_outcome('write-outcome'))
        self.assertEqual(self.by_id('erase-outcome').text, '')
        self.assertEqual([after - first for after, first in zip(counts(), before)], one_write)
        # Once it is done, the buttons work again.
        self.assertRegex(self.press('read-card', 'read-outcome'), r'^卡号 \d+')

    def test_each_browser_remembers_its_desks_encoder(self):
        self.choose_encoder('desk2')
        self.open()
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'desk2')
        self.choose_encoder('local')
        self.open()
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'local')

    def test_hostile_guest_name_shows_as_those_characters(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '11', HOSTILE)
        outcome = self.press('write-card', 'write-outcome')
        self.assertIn(f'客人 {HOSTILE}。', outcome)
        self.assertEqual(self.by_id('write-outcome').find_elements(By.TAG_NAME, 'img'), [])


class KeyboardOnlyTest(ConsoleTestCase):
    """Sign-in, the choice of encoder, the room, a write and a read with the keyboard alone."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def focused(self):
        return self.driver.switch_to.active_element.get_attribute('id')

    def tab_to(self, element_id):
        for _ in range(60):
            if self.focused() == element_id:
                return
            self.keys(Keys.TAB)
        self.fail(f'Tab never reached #{element_id}')

    def test_whole_key_page_works_from_the_keyboard(self):
        self.open()
        self.assertEqual(self.focused(), 'signin-name')
        self.keys(DESK[0], Keys.TAB, PASSWORD, Keys.ENTER)
        self.wait(lambda: self.shown('view-keys'))

        # The station's encoder, chosen with the arrow keys.
        self.tab_to('encoder')
        self.wait(lambda: len(self.by_id('encoder').find_elements(By.TAG_NAME, 'option')) == 2)
        self.keys(Keys.END)
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'desk2')
        self.keys(Keys.TAB, '00', Keys.TAB, '04', Keys.TAB, '12')
        self.tab_to('guest')
        self.keys('Li Si')
        self.tab_to('write-card')
        self.keys(Keys.ENTER)
        written = self.wait_outcome('write-outcome')
        self.assertRegex(written, r'^写卡成功：卡号 \d+，.+客人 Li Si。$')
        self.assertTrue(any(line.startswith('QJSDK_WriteGuestCard(12,')
                            for line in self.station.encoder_calls()),
                        self.station.encoder_calls())
        self.tab_to('read-card')
        self.keys(Keys.SPACE)
        self.assertRegex(self.wait_outcome('read-outcome'), r'^卡号 \d+，门锁编码 12，')


if __name__ == '__main__':
    unittest.main()
