"""What the console's files cost a desk: the first visit gets them gzip-compressed (30 KB at
most for the sign-in page), and a second visit is answered 304 for each (5 KB at most)."""

import json
import unittest

from console_support import ConsoleTestCase, start_hub


class ConsoleFilesTest(ConsoleTestCase):
    network_log = True

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, accounts=())

    def visit(self):
        """Opens the console: {url: (status, bytes received)} for every request, the bytes as
        they came over the socket (headers and body)."""
        self.driver.get_log('performance')  # what came before
        self.open()
        answers = {}
        received = {}
        finished = set()

        def collect():
            for entry in self.driver.get_log('performance'):
                message = json.loads(entry['message'])['message']
                params = message.get('params', {})
                if message['method'] == 'Network.responseReceived':
                    answers[params['requestId']] = (params['response']['url'],
                                                    params['response']['status'])
                elif message['method'] == 'Network.loadingFinished':
                    received[params['requestId']] = params['encodedDataLength']
                    finished.add(params['requestId'])
            return answers and set(answers) <= finished
        self.wait(collect, message="the page's requests did not finish")
        return {url: (status, received[request]) for request, (url, status) in answers.items()}

    def test_first_visit_is_compressed_and_a_second_is_answered_from_the_browsers_copy(self):
        first = self.visit()
        total = sum(size for _, size in first.values())
        print(f'\nfirst visit: {len(first)} requests, {total} bytes')
        self.assertLessEqual(total, 30 * 1024, first)
        for path in ('/', '/js/app.js', '/console.css'):
            status, _, headers = self.hub.get(path, {'Accept-Encoding': 'gzip'})
            self.assertEqual((status, headers.get('Content-Encoding')), (200, 'gzip'), path)

        second = self.visit()
        total = sum(size for _, size in second.values())
        print(f'second visit: {len(second)} requests, {total} bytes')
        self.assertLessEqual(total, 5 * 1024, second)
        # Each file was asked again and came without its body (Chromium reports the page itself
        # with the status of its copy); the server answers such a request 304.
        files = {url: size for url, (_, size) in second.items() if '/api/' not in url}
        self.assertEqual(set(files), {url for url in first if '/api/' not in url
                                      and not url.endswith('favicon.svg')})
        self.assertTrue(all(size < 1024 for size in files.values()), files)
        for path in ('/', '/js/app.js', '/console.css'):
            status, _, headers = self.hub.get(path, {'Accept-Encoding': 'gzip'})
            status, body, _ = self.hub.get(path, {'Accept-Encoding': 'gzip',
                                                  'If-None-Match': headers['ETag']})
            self.assertEqual((status, body), (304, b''), path)


if __name__ == '__main__':
    unittest.main()
