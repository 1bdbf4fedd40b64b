#!/usr/bin/env python3
"""A feedback server for the tests, on the loopback interface only.

It accepts POST /v1/vx7/feedback with the JSON request the plug-in sends, checks that request
strictly, and answers with a reply signed like the real server's: HMAC-SHA256 with the key given
on the command line over "status|message|user", as 64 lower-case hex digits.

The feedback text picks the answer. A text "scenario:<name>" asks for one of the replies in
SCENARIOS (the failures the client must recognise); any other text gets a signed
{"status": "ok", "message": "received <category>"}.

Output, one line each, flushed: "port <n>" once listening, then
"request <scenario> <category> <characters in the text>" for every request read in full (the
tests wait on these lines). A request that breaks the protocol gets a
signed 400 reply whose message starts with "bad_request".

The server ends when killed, or by itself after --lifetime seconds.
"""

import argparse
import hashlib
import hmac
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATH = "/v1/vx7/feedback"
KEYS = ["category", "message", "plugin_name", "plugin_version", "os_name", "daw_name"]
CATEGORIES = {"bug", "feature", "other"}
MAX_MESSAGE = 4000

key = ""
stop = threading.Event()
output_lock = threading.Lock()


def say(line):
    with output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def mac(text, with_key=None):
    k = key if with_key is None else with_key
    return hmac.new(k.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def signed(status, message, user="tester", **extra):
    reply = {"status": status, "message": message, "user": user}
    reply["signature"] = mac(f"{status}|{message}|{user}")
    reply.update(extra)
    return reply


def json_reply(code, obj):
    return code, "application/json", json.dumps(obj)


def scenario_reply(name, request):
    """(HTTP code, content type, body) for a scenario, None to never answer, or "drip" to send
    headers and then a byte of white space every 5 ms (fast enough never to look stalled) for
    ever."""
    if name.startswith("code:"):
        return json_reply(500, signed("error", name[len("code:"):]))

    if name == "ok":
        return json_reply(200, signed("ok", "received " + request["category"]))
    if name == "success":
        return json_reply(200, signed("success", ""))
    if name == "upper_hex":
        reply = signed("ok", "received upper")
        reply["signature"] = reply["signature"].upper()
        return json_reply(200, reply)
    if name == "unsigned":
        return json_reply(200, {"status": "ok", "message": "unsigned", "user": "tester"})
    if name == "empty_signature":
        reply = signed("ok", "empty signature")
        reply["signature"] = ""
        return json_reply(200, reply)
    if name == "wrong_signature":
        reply = signed("ok", "wrong key")
        reply["signature"] = mac("ok|wrong key|tester", with_key=key + "-not-the-key")
        return json_reply(200, reply)
    if name == "tampered":
        reply = signed("error", "rate_limited")
        reply["status"] = "ok"
        return json_reply(200, reply)
    if name == "unicode":
        return json_reply(200, signed("ok", "danke schön ✓", user="zoë"))
    if name == "status_caps":
        return json_reply(200, signed("OK", "accepted"))
    if name == "http_503":
        return json_reply(503, signed("error", ""))
    if name == "http_500":
        return json_reply(500, signed("error", ""))
    if name == "rate_limited":
        return json_reply(429, signed("error", "rate_limited"))
    if name == "not_json":
        return 200, "text/plain", "Thanks for your feedback!"
    if name == "html":
        return 502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>"
    if name == "array":
        return json_reply(200, [signed("ok", "inside an array")])
    if name == "empty":
        return 200, "application/json", ""
    if name == "hang":
        return None
    if name == "drip":
        return "drip"
    if name.startswith("padded:"):
        # A signed reply padded with white space to exactly the given number of bytes.
        body = json.dumps(signed("ok", "padded"))
        return 200, "application/json", body[:-1] + " " * (int(name[len("padded:"):]) - len(body)) + "}"

    return json_reply(400, signed("error", "bad_request: unknown scenario " + name))


def check_request(handler, body):
    """The request's problem as text, or None when it is what the plug-in must send."""
    content_type = handler.headers.get("Content-Type", "")
    if content_type.split(";")[0].strip().lower() != "application/json":
        return "content type " + content_type
    try:
        request = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return "body is not JSON"
    if not isinstance(request, dict):
        return "body is not a JSON object"
    if list(request.keys()) != KEYS:
        return "properties " + ",".join(request.keys())
    if any(not isinstance(request[k], str) for k in KEYS):
        return "a property is not a string"
    if request["category"] not in CATEGORIES:
        return "category " + request["category"]
    if not request["message"].strip() or len(request["message"]) > MAX_MESSAGE:
        return "message length %d" % len(request["message"])
    if request["plugin_name"] != "VX-7" or request["plugin_version"] != "1.0.3":
        return "plugin " + request["plugin_name"] + " " + request["plugin_version"]
    if not request["os_name"] or not request["daw_name"]:
        return "os_name or daw_name empty"
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, content_type, text):
        data = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        self.send(*json_reply(405, signed("error", "bad_request: method GET")))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)

        if self.path != PATH:
            say("request bad_path")
            self.send(*json_reply(404, signed("error", "bad_request: path " + self.path)))
            return

        problem = check_request(self, body)
        if problem is not None:
            say("request bad_request")
            self.send(*json_reply(400, signed("error", "bad_request: " + problem)))
            return

        request = json.loads(body.decode("utf-8"))
        text = request["message"]
        name = text[len("scenario:"):] if text.startswith("scenario:") else "ok"
        say("request %s %s %d" % (name, request["category"], len(text)))

        reply = scenario_reply(name, request)
        if reply is None:
            # Never answers; the connection stays open until the client gives up or the
            # server ends.
            stop.wait()
            self.close_connection = True
            return

        if reply == "drip":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            self.close_connection = True
            try:
                while not stop.wait(0.005):
                    self.wfile.write(b" ")
                    self.wfile.flush()
            except OSError:
                pass
            return

        self.send(*reply)


def main():
    global key
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--key", required=True, help="the key replies are signed with")
    parser.add_argument("--lifetime", type=float, default=120.0, help="seconds before ending by itself")
    args = parser.parse_args()
    key = args.key

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True

    def end_of_life():
        stop.set()
        os._exit(0)

    timer = threading.Timer(args.lifetime, end_of_life)
    timer.daemon = True
    timer.start()

    say("port %d" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()


if __name__ == "__main__":
    main()
