"""The journal page: keys made, read and erased in the console at the hub's own encoder and at a
station are found with the channel and the account that made them, newest first, a page at a
time, filtered, and exported as CSV."""

import csv
import glob
import io
import os
import re
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from console_support import AUDIT, DESK, ConsoleTestCase, Station, start_hub

HOSTILE = '<img src=x onerror=alert(1)>'

# The table's columns.
TIME, CHANNEL, WHO, ENCODER, OPERATION, ROOM, CARD, CHECK_IN, CHECK_OUT, OUTCOME, MESSAGE = range(11)


class JournalPageTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])

    def make_read_erase(self, encoder, building, floor, room):
        """One key through the page: written, read back, erased. Its card number."""
        self.choose_encoder(encoder)
        self.fill_room(building, floor, room, 'Wang Wu')
        written = self.press('write-card', 'write-outcome')
        card_no = re.search(r'卡号 (\d+)', written).group(1)
        self.assertIn(card_no, self.press('read-card', 'read-outcome'))
        self.assertEqual(self.press('erase-card', 'erase-outcome'), '销卡成功。')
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
        for encoder in ('local', 'desk2'):
            for operation in ('发卡', '读卡', '销卡'):
                self.assertIn((DESK[0], encoder, operation, '成功'), made)
        issued = {row[ENCODER]: row for row in rows if row[OPERATION] == '发卡'}
        self.assertEqual((issued['local'][ROOM], issued['local'][CARD]), ('000301', local_card))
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
        times = [row[TIME] for row in rows]
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertEqual(len(set(map(tuple, rows))), len(rows))

    def test_hostile_room_from_a_pms_shows_as_those_characters(self):
        self.hub.xml_issue('00', '01', HOSTILE)
        self.sign_in(AUDIT)
        rows = self.search(channel='xml', operation='issue')
        self.assertIn(f'0001{HOSTILE}', [row[ROOM] for row in rows])
        self.assertEqual(self.by_id('journal-rows').find_elements(By.TAG_NAME, 'img'), [])


if __name__ == '__main__':
    unittest.main()
