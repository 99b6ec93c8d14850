#!/usr/bin/python3
"""qvctl serve against plain HTTP clients: requests a page would never send, and more event
streams than the server has workers. qvctl.exe and the registered DLL run under Wine in the
run's prefix (WINEPREFIX).

Run by CTest (label "serve"): serve_http_test.py --bin BUILD/bin
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time
import unittest

import serve_harness
from serve_harness import EventStream, Server

ARGS = None
GAIN = '/api/settings/49'  # kQvSet_SourceGainDB


def ctl(*args, **kw):
    return serve_harness.ctl(ARGS.bin, *args, **kw)


def get_raw(name):
    return ctl('get', name, '--raw').stdout.strip()


class ServeOverHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get('WINEPREFIX'):
            raise RuntimeError('WINEPREFIX is not set: run through ./run test')
        ctl('register')
        ctl('set', 'SourceGainDB', '-3')
        cls.server = Server(ARGS.bin)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        ctl('set', 'SourceGainDB', '-3')

    def post(self, path, body, timeout=10):
        return self.server.request('POST', path, body, self.server.write_headers, timeout)

    def assert_serving(self, what):
        status, text = self.server.request('GET', '/api/profile', headers=self.server.cookie, timeout=5)
        self.assertEqual(status, 200, f'{what}: /api/profile: {text[:200]}')

    def test_deep_nesting_is_refused_and_costs_no_worker(self):
        deep = 20000  # 40 KB of brackets, well under the body limit
        cases = [  # what, path, body, status, part of the message
            ('nested arrays as the value', GAIN, '{"value": ' + '[' * deep + ']' * deep + '}', 400, 'nests deeper'),
            ('nested objects as the value', GAIN, '{"value": ' + '{"a":' * deep + '1' + '}' * deep + '}', 400,
             'nests deeper'),
            ('a body of nested arrays', GAIN, '[' * deep + ']' * deep, 400, 'nests deeper'),
            ('nesting in another route', '/api/context', '{"name": "x.exe", "more": ' + '[' * deep + ']' * deep + '}',
             400, 'nests deeper'),
            ('unbalanced nesting', GAIN, '{"value": ' + '[' * deep, 400, 'nests deeper'),
            ('brackets inside a text are no nesting', GAIN, '{"value": "' + '[' * deep + '"}', 400, 'does not fit'),
            ('just within the bound: refused for its type', GAIN, '{"value": ' + '[' * 15 + ']' * 15 + '}', 400,
             'does not fit'),
        ]
        for what, path, body, status, message in cases:
            with self.subTest(what):
                got, text = self.post(path, body)
                self.assertEqual(got, status, text[:200])
                self.assertIn(message, text[:300])
        # More such requests at once than the server has workers; every one is answered, and
        # so is what comes after.
        answers = []
        body = '{"value": ' + '[' * deep + ']' * deep + '}'

        def one():
            try:
                answers.append(self.post(GAIN, body)[0])
            except OSError as e:
                answers.append(repr(e))

        threads = [threading.Thread(target=one) for _ in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(answers, [400] * 40)
        self.assert_serving('after 40 nested requests')
        self.assertEqual(get_raw('SourceGainDB'), '-3')

    def test_event_streams_leave_the_server_answering(self):
        streams = [EventStream(self.server) for _ in range(100)]
        try:
            answered_by = time.monotonic() + 10
            statuses = []
            for s in streams:
                statuses.append(s.status(answered_by))
                if statuses[-1] == 503:  # refused: the client closes, as Connection: close says
                    self.assertIn('retry-after:', s.headers)
                    self.assertIn('connection: close', s.headers)
                    s.close()
            self.assertEqual(sorted(set(statuses) - {200, 503}), [], f'every stream is answered: {statuses}')
            accepted = [s for s, st in zip(streams, statuses) if st == 200]
            print(f'\n  100 event streams: {len(accepted)} accepted, {statuses.count(503)} refused with 503',
                  file=sys.stderr)
            self.assertTrue(accepted, 'no stream was accepted')
            for s in accepted:
                s.keep_reading()
            # With the streams open, a page loads and a write goes through and reaches the streams.
            self.assertEqual(self.server.request('GET', '/', headers=self.server.cookie, timeout=5)[0], 200)
            self.assert_serving('with 100 streams open')
            status, text = self.post(GAIN, '{"value": -7}', timeout=5)
            self.assertEqual(status, 200, text[:200])
            for s in accepted:
                self.assertTrue(s.wait_for(b'"id":49', 5), 'an open stream did not get the written value')
        finally:
            for s in streams:
                s.close()
            ctl('set', 'SourceGainDB', '-3')
        # Closed streams give their places back.
        deadline = time.monotonic() + 10
        while True:
            again = EventStream(self.server)
            status = again.status(time.monotonic() + 5)
            again.close()
            if status == 200 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(status, 200, 'no event stream is accepted after the others closed')


    def test_save_and_load_take_paths_as_a_user_types_them(self):
        # The page passes the path as typed, and serve reads it as qvctl save and load do: a
        # Unix absolute path names that Unix file by the Windows path Wine gives it (inside the
        # prefix's drive_c that is C:), and a drive path names the same file.
        drive_c = os.path.join(os.environ['WINEPREFIX'], 'drive_c')
        with tempfile.TemporaryDirectory(dir=drive_c) as work:
            windows = 'C:\\' + os.path.basename(work) + '\\'
            for what, typed in [('unix', lambda p: p), ('drive', lambda p: windows + os.path.basename(p))]:
                with self.subTest(what):
                    path = os.path.join(work, what + '.qsx')
                    ctl('set', 'SourceGainDB', '-9')
                    status, text = self.post('/api/save', json.dumps({'path': typed(path)}))
                    self.assertEqual(status, 200, text[:200])
                    self.assertEqual(json.loads(text)['path'].lower(), (windows + what + '.qsx').lower())
                    self.assertGreater(os.path.getsize(path), 0)
                    ctl('set', 'SourceGainDB', '-20')
                    status, text = self.post('/api/load', json.dumps({'path': typed(path)}))
                    self.assertEqual(status, 200, text[:200])
                    self.assertEqual(get_raw('SourceGainDB'), '-9')
        ctl('set', 'SourceGainDB', '-3')

if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True, help='folder of qvctl.exe')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v', *rest])
