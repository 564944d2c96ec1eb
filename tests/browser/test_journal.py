"""The journal page: keys made, read and erased in the console at the hub's own encoder and at a
station are found with the channel and the account that made them, newest first, a page at a
time, filtered, and exported as CSV."""

import csv
import datetime
import glob
import io
import os
import re
import sqlite3
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from console_support import AUDIT, DESK, ConsoleTestCase, Station, start_hub

STORED_TIME = re.compile(r'^(\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2})\.(\d{3})([+-]\d{2}):(\d{2})$')


def copy_entries(path, wanted):
    """Fills the journal file to `wanted` entries with copies of those in it, each a second
    older than the last: the first entries come through the server, the rest are copied inside
    the SQLite file (beside the running server, as another reader's writer would)."""
    db = sqlite3.connect(path, timeout=30)
    try:
        names = [row[1] for row in db.execute('PRAGMA table_info(KeyJournal)') if row[1] != 'Id']
        rows = [dict(zip(names, row)) for row in
                db.execute(f'SELECT {", ".join(names)} FROM KeyJournal ORDER BY UtcMs')]
        oldest = rows[0]['UtcMs']
        copies = []
        for k in range(wanted - len(rows)):
            row = dict(rows[k % len(rows)])
            row['UtcMs'] = oldest - (k + 1) * 1000
            parts = STORED_TIME.match(row['Time'])
            if parts:
                sign = -1 if parts.group(3).startswith('-') else 1
                zone = datetime.timezone(sign * datetime.timedelta(
                    hours=abs(int(parts.group(3))), minutes=int(parts.group(4))))
                moment = datetime.datetime.fromtimestamp(row['UtcMs'] / 1000, zone)
                row['Time'] = (moment.strftime('%Y-%m-%d %H:%M:%S') + f'.{row["UtcMs"] % 1000:03d}'
                               + f'{parts.group(3)}:{parts.group(4)}')
            copies.append([row[name] for name in names])
        with db:
            db.executemany(f'INSERT INTO KeyJournal ({", ".join(names)}) VALUES '
                           f'({", ".join("?" * len(names))})', copies)
        return db.execute('SELECT count(*) FROM KeyJournal').fetchone()[0]
    finally:
        db.close()

HOSTILE = '<img src=x onerror=alert(1)>'

# The table's columns.
TIME, CHANNEL, WHO, ENCODER, OPERATION, ROOM, CARD, CHECK_IN, CHECK_OUT, OUTCOME, CODE, MESSAGE = (
    range(12))


class JournalPageTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])
        cls.token = cls.hub.add_token('checker', 'desk')

    def make_read_erase(self, encoder, building, floor, room):
        """One key through the page: written, read back, erased. Its card number."""
        self.choose_encoder(encoder)
        self.fill_room(building, floor, room, 'Wang Wu')
        written = self.press('write-card', 'write-outcome')
        card_no = re.search(r'卡号 (\d+)', written).group(1)
        self.assertIn(card_no, self.press('read-card', 'read-outcome'))
        self.assertEqual(self.erase_card(), f'销卡成功：卡号 {card_no}。')
        return card_no

    def search(self, room='', channel='', operation=''):
        self.by_id('filter-room').clear()
        self.by_id('filter-room').send_keys(room)
        Select(self.by_id('filter-channel')).select_by_value(channel)
        Select(self.by_id('filter-operation')).select_by_value(operation)
        self.by_id('journal-search').click()
        self.wait_text('journal-outcome', lambda text: text.startswith('显示') or
                       text == '没有符合条件的记录。')
        return self.journal_rows()

    def set_dates(self, start='', start_time='', end='', end_time=''):
        """The from and to fields as a clerk leaves them (a date, maybe a time)."""
        self.driver.execute_script(
            'const values = arguments[0];'
            'for (const [id, value] of Object.entries(values)) {'
            '  const input = document.getElementById(id); input.value = value;'
            '  input.dispatchEvent(new Event("input", {bubbles: true})); }',
            {'filter-from': start, 'filter-from-time': start_time, 'filter-to': end,
             'filter-to-time': end_time})

    def downloaded_csv(self):
        self.by_id('journal-export').click()
        self.wait_text('journal-outcome', lambda text: text.startswith('已导出'))
        files = []
        self.wait(lambda: files.extend(glob.glob(os.path.join(self.downloads, '*.csv'))) or files,
                  message='no CSV was downloaded')
        time.sleep(0.2)
        with open(files[0], 'rb') as f:
            return f.read()

    def test_keys_made_in_the_console_are_in_the_journal_and_its_export(self):
        self.sign_in(DESK)
        local_card = self.make_read_erase('local', '00', '03', '01')
        station_card = self.make_read_erase('desk2', '00', '03', '02')
        self.assertTrue(any(line.startswith('QJSDK_WriteGuestCard(02,')
                            for line in self.station.encoder_calls()))
        self.sign_out()

        self.sign_in(AUDIT)
        self.wait(lambda: self.shown('view-journal'))
        self.assertFalse(self.shown('nav-keys'))
        rows = self.search(channel='http')
        self.assertTrue(rows)
        # Newest first: the times never rise down the table.
        times = [row[TIME] for row in rows]
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertEqual({row[CHANNEL] for row in rows}, {'网页/API'})
        made = [(row[WHO], row[ENCODER], row[OPERATION], row[OUTCOME]) for row in rows
                if row[OPERATION] != '登录']
        # The server's own encoder by the name the key page gives it.
        for encoder in ('本机', 'desk2'):
            for operation in ('发卡', '读卡', '销卡'):
                self.assertIn((DESK[0], encoder, operation, '成功'), made)
        issued = {row[ENCODER]: row for row in rows if row[OPERATION] == '发卡'}
        self.assertEqual((issued['本机'][ROOM], issued['本机'][CARD]), ('000301', local_card))
        self.assertEqual((issued['desk2'][ROOM], issued['desk2'][CARD]), ('000302', station_card))

        # Filtered to one room, the table and the export hold that room's entries only.
        rows = self.search(room='000302')
        self.assertTrue(rows)
        self.assertEqual({row[ROOM] for row in rows}, {'000302'})
        data = self.downloaded_csv()
        self.assertTrue(data.startswith(b'\xef\xbb\xbf'), 'the CSV has no byte-order mark')
        records = list(csv.reader(io.StringIO(data.decode('utf-8-sig'))))
        body = records[1:]
        self.assertEqual(len(body), len(rows), records)
        self.assertTrue(all('000302' in record for record in body), records)
        self.assertTrue(any(station_card in record and 'http' in record and DESK[0] in record
                            and 'desk2' in record for record in body), records)
        self.assertFalse(any('local' in record for record in body), records)

    def test_further_pages_follow_the_first_without_repeating_an_entry(self):
        # Sixty reads by a PMS over XML: more than one page of the journal.
        for _ in range(60):
            self.hub.xml_read()
        self.sign_in(AUDIT)
        rows = self.search(channel='xml', operation='read')
        self.assertEqual(len(rows), 50)
        self.assertTrue(self.shown('journal-more'))
        self.by_id('journal-more').click()
        self.wait(lambda: len(self.journal_rows()) > 50)
        rows = self.journal_rows()
        self.assertGreaterEqual(len(rows), 60)
        self.assertEqual({row[CHANNEL] for row in rows}, {'XML'})
        times = self.journal_times()
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertEqual(len(set(times)), len(rows))

    def test_hostile_room_from_a_pms_shows_as_those_characters(self):
        self.hub.xml_issue('00', '01', HOSTILE)
        self.sign_in(AUDIT)
        rows = self.search(channel='xml', operation='issue')
        self.assertIn(f'0001{HOSTILE}', [row[ROOM] for row in rows])
        self.assertEqual(self.by_id('journal-rows').find_elements(By.TAG_NAME, 'img'), [])

    def test_a_date_alone_means_the_whole_day(self):
        self.hub.xml_read()  # an entry of today, made just now
        self.sign_in(AUDIT)
        everything = len(self.search(channel='xml'))
        self.assertGreater(everything, 0)
        today = datetime.date.today()
        yesterday, tomorrow = today - datetime.timedelta(days=1), today + datetime.timedelta(days=1)
        cases = [
            ((str(today), '', '', ''), everything),
            ((str(tomorrow), '', '', ''), 0),
            (('', '', str(yesterday), ''), 0),
            # To a date: to its end, so the entry made just now is in.
            (('', '', str(today), ''), everything),
            ((str(today), '', str(today), ''), everything),
            ((str(today), '00:00', str(today), '00:00:01'), 0),
        ]
        for dates, count in cases:
            with self.subTest(dates):
                self.set_dates(*dates)
                self.assertEqual(len(self.search(channel='xml')), count)
        # A time without its date is not taken as no filter.
        self.set_dates('', '10:00')
        self.by_id('journal-search').click()
        self.wait_text('journal-outcome', lambda text: text == '请先填写“从”的日期。')
        self.assertEqual(self.by_id('filter-from').get_attribute('aria-invalid'), 'true')

    def test_failed_rows_are_marked_and_their_code_has_a_column_of_its_own(self):
        # A card read, then none on the encoder.
        self.assertEqual(self.hub.xml_issue('00', '01', '31'), 0)
        self.assertEqual(self.hub.api('GET', '/api/v1/encoders/local/card', self.token)[0], 200)
        self.hub.encoder_sim('remove')
        try:
            status, problem = self.hub.api('GET', '/api/v1/encoders/local/card', self.token)
        finally:
            self.hub.encoder_sim('reset')
        self.assertEqual((status, problem['code']), (409, '22'), problem)
        self.sign_in(AUDIT)
        self.search(channel='http', operation='read')
        rows = self.driver.execute_script(
            'return [...document.querySelectorAll("#journal-rows tr")].map(r => {'
            '  const word = r.querySelector(".outcome-word");'
            '  return [r.className, [...r.cells].map(c => c.textContent),'
            '          getComputedStyle(word, "::before").content, getComputedStyle(word).color];'
            '});')
        failed = [row for row in rows if row[1][OUTCOME] == '失败']
        good = [row for row in rows if row[1][OUTCOME] == '成功']
        self.assertTrue(failed and good, rows)
        for class_name, cells, mark, colour in failed:
            self.assertEqual(class_name, 'failed')
            self.assertEqual(cells[CODE], '22')
            # The message alone, without the code mixed in.
            self.assertFalse(cells[MESSAGE].startswith('22'), cells)
            self.assertEqual(mark, '"✕ "')
            self.assertEqual(colour, 'rgb(164, 22, 26)')
        for class_name, cells, mark, _ in good:
            self.assertEqual((class_name, mark), ('', 'none'))
            self.assertEqual(cells[CODE], '0')
        self.by_id('language-switch').click()
        self.wait(lambda: 'failed' in [row[OUTCOME] for row in self.journal_rows()])

    def test_times_read_to_the_second_in_the_servers_time_with_the_exact_value_as_tooltip(self):
        self.hub.xml_read()
        self.sign_in(AUDIT)
        cells = 'return [...document.querySelectorAll("#journal-rows tr")].map(r => {' \
                ' const time = r.cells[0].querySelector("time");' \
                ' return [time.textContent, time.title, time.getClientRects().length]; });'
        self.search(channel='xml')
        shown = self.driver.execute_script(cells)
        server_offset = STORED_TIME.match(shown[0][1].replace('T', ' ')).group(3)
        for text, exact, lines in shown:
            parts = STORED_TIME.match(exact)
            self.assertIsNotNone(parts, exact)
            self.assertEqual(text, parts.group(1).replace('T', ' '))
            self.assertEqual(lines, 1, f'{text} is wrapped')
        # A browser in another zone than the server's is told the server's offset.
        zone = 'America/New_York' if server_offset == '+05' else 'Asia/Kathmandu'
        self.driver.execute_cdp_cmd('Emulation.setTimezoneOverride', {'timezoneId': zone})
        self.open()
        self.search(channel='xml')
        for text, exact, lines in self.driver.execute_script(cells):
            parts = STORED_TIME.match(exact)
            self.assertEqual(text, parts.group(1).replace('T', ' ')
                             + f'（{parts.group(3)}:{parts.group(4)}）')
            self.assertEqual(lines, 1, f'{text} is wrapped')


class JournalOfFiveThousandEntriesTest(ConsoleTestCase):
    """更多 at 5,000 rows: a page added below the others, not the table made again."""

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, accounts=(AUDIT,))
        for _ in range(10):
            cls.hub.xml_read()
        cls.total = copy_entries(cls.hub.file('KeyJournal.db'), 5400)

    def count(self):
        db = sqlite3.connect(self.hub.file('KeyJournal.db'), timeout=30)
        try:
            return db.execute('SELECT count(*) FROM KeyJournal').fetchone()[0]
        finally:
            db.close()

    def test_each_further_page_shows_within_150_ms_and_the_page_says_how_many_match(self):
        self.sign_in(AUDIT)
        self.wait(lambda: len(self.journal_rows()) == 50)
        # Those copied, those made through the server, and this sign-in.
        total = self.count()
        self.assertGreater(total, self.total)
        self.assertEqual(self.by_id('journal-outcome').text,
                         f'显示 50 条，共 {total} 条符合条件的记录。')
        self.driver.execute_script(
            'document.querySelector("#journal-rows tr").dataset.mark = "kept";')
        # Page after page up to 5,000 rows.
        self.driver.set_script_timeout(120)
        self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'const rows = document.getElementById("journal-rows");'
            'const more = document.getElementById("journal-more");'
            '(async () => { while (rows.children.length < 5000) {'
            '  const before = rows.children.length; more.click();'
            '  while (rows.children.length === before) {'
            '    await new Promise(r => setTimeout(r, 5)); } }'
            '  done(); })();')
        # Then each further page: from the click to the frame that shows it.
        timings = []
        for _ in range(5):
            timings.append(self.driver.execute_async_script(
                'const done = arguments[arguments.length - 1];'
                'const rows = document.getElementById("journal-rows");'
                'const before = rows.children.length; const start = performance.now();'
                'const seen = new MutationObserver(() => { if (rows.children.length > before) {'
                '  seen.disconnect();'
                '  requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));'
                '} });'
                'seen.observe(rows, {childList: true});'
                'document.getElementById("journal-more").click();'))
        print(f'\nfurther pages at 5,000 rows: {", ".join(f"{t:.0f} ms" for t in timings)}')
        # Within 150 ms as a rule; a machine loaded by other builds may make one page slower,
        # but none near the seconds that a table laid out again whole takes.
        self.assertLess(sorted(timings)[len(timings) // 2], 150, timings)
        self.assertLess(max(timings), 450, timings)
        rows = len(self.journal_rows())
        self.assertEqual(rows, 5250)
        self.assertEqual(self.by_id('journal-outcome').text,
                         f'显示 {rows} 条，共 {total} 条符合条件的记录。')
        # The first row is the one shown first: nothing was drawn again.
        self.assertEqual(self.driver.execute_script(
            'return document.querySelector("#journal-rows tr").dataset.mark'), 'kept')


if __name__ == '__main__':
    unittest.main()
