#!/usr/bin/env python3
"""The harness's reading of a runner's log: which per-friend servers are
there and on which port, and how often the serving side was asked for a
file."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import traces  # noqa: E402
from harness.common import sanitizer_env  # noqa: E402


def line(thread, message, level="INFO"):
    return f"2026-12-15 03:30:42,357 Z {level} TId {thread} {message} [../../x.cpp:1]"


def made(thread, kind, name, port):
    return [line(thread, f"Creating Http{kind}Server on port 0"),
            line(thread, f"HttpServer listening on 0.0.0.0:{port}"),
            line(thread, f"Http{kind}Server <{name}> created")]


class FriendServers(unittest.TestCase):
    def test_each_server_takes_the_port_its_own_thread_traced(self):
        log = made("0x1", "Daap", "alice - Quay", 63045) + made("0x1", "Dpap", "alice - Quay", 60080)
        self.assertEqual(traces.friend_servers("\n".join(log)),
                         {("Daap", "alice - Quay"): 63045, ("Dpap", "alice - Quay"): 60080})
        self.assertEqual(traces.friend_server_port("\n".join(log), "Dpap", "alice"), 60080)

    def test_another_threads_listener_between_is_not_taken(self):
        log = [line("0x1", "Creating HttpDaapServer on port 0"),
               line("0x2", "HttpServer listening on 127.0.0.1:8087"),
               line("0x1", "HttpServer listening on 0.0.0.0:63045"),
               line("0x1", "HttpDaapServer <alice - Quay> created")]
        self.assertEqual(traces.friend_server_port("\n".join(log), "Daap", "alice"), 63045)

    def test_a_server_that_shuts_down_is_gone_and_a_new_one_replaces_it(self):
        log = made("0x1", "Daap", "alice - Quay", 63045) + made("0x1", "Dpap", "alice - Quay", 60080)
        log.append(line("0x1", "HttpDaapServer <alice - Quay> starts shutdown"))
        log.append(line("0x1", "HttpDpapServer <alice - Quay> starts shutdown"))
        self.assertIsNone(traces.friend_server_port("\n".join(log), "Daap", "alice"))
        self.assertIsNone(traces.friend_server_port("\n".join(log), "Dpap", "alice"))
        log += made("0x1", "Dpap", "alice - Quay", 51227)
        self.assertIsNone(traces.friend_server_port("\n".join(log), "Daap", "alice"))
        self.assertEqual(traces.friend_server_port("\n".join(log), "Dpap", "alice"), 51227)

    def test_a_server_that_failed_to_start_names_no_port(self):
        log = [line("0x1", "Creating HttpDaapServer on port 0"),
               line("0x1", "HttpDaapServer failed to Process()", "ERROR")]
        self.assertEqual(traces.friend_servers("\n".join(log)), {})

    def test_other_friends_servers_are_not_alices(self):
        log = made("0x1", "Daap", "carol - Den", 40000)
        self.assertIsNone(traces.friend_server_port("\n".join(log), "Daap", "alice"))


class FriendDevices(unittest.TestCase):
    def test_the_latest_device_of_that_friend_names_its_port(self):
        log = "\n".join([
            line("0x1", "UPnP Device <alice - Quay> created - listening on port 50312"),
            line("0x1", "UPnP Device <carol - Loft> created - listening on port 50400"),
            line("0x2", "UPnP Device <alice - Quay> created - changing port from 50312 to 61002")])
        self.assertEqual(traces.friend_device_port(log, "alice"), 61002)
        self.assertEqual(traces.friend_device_port(log, "carol"), 50400)
        self.assertIsNone(traces.friend_device_port(log, "dave"))

    def test_a_device_that_failed_to_start_names_no_port(self):
        log = line("0x1", "UPnP Device <alice - Quay> failed to start: -1", "ERROR")
        self.assertIsNone(traces.friend_device_port(log, "alice"))


    def test_counts_the_requests_for_that_path_only(self):
        log = "\n".join([
            line("0x3", "StreamProcessing::processXRequestFile(sid=1): Receive request for </m/song-07.mp3>"),
            line("0x3", "StreamProcessing::processXRequestFile(sid=2): Receive request for </m/song-17.mp3>"),
            line("0x3", "StreamProcessing::processXRequestFile(sid=3): Receive request for </m/song-07.mp3>")])
        self.assertEqual(traces.requests_for(log, "/m/song-07.mp3"), 2)
        self.assertEqual(traces.requests_for(log, "/m/song-01.mp3"), 0)



class LeakCheck(unittest.TestCase):
    def test_the_leak_check_is_on_whatever_the_callers_options_said(self):
        cases = [({}, (), "detect_leaks=1"),
                 ({"ASAN_OPTIONS": "detect_leaks=0"}, (), "detect_leaks=0:detect_leaks=1"),
                 ({"ASAN_OPTIONS": "abort_on_error=1"}, ("strict_string_checks=0",),
                  "abort_on_error=1:strict_string_checks=0:detect_leaks=1")]
        for env, options, expected in cases:
            given = dict(env)
            self.assertEqual(sanitizer_env(env, *options)["ASAN_OPTIONS"], expected)
            self.assertEqual(env, given)  # the caller's environment stays as it was

if __name__ == "__main__":
    unittest.main()
