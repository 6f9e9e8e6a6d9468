#!/usr/bin/env python3
"""A web server of the tests on loopback: HTTPS with keep-alive, answering
every HEAD with a Date its own clock shifts by --offset seconds, in the form
asked for, or a redirect to a login page of the network.

  https_date_server.py --port P --cert C --key K [--offset S]
                       [--form imf|rfc850|asctime|malformed] [--redirect URL]
"""
import argparse
import email.utils
import http.server
import ssl
import time

FORMS = {
    "imf": lambda t: email.utils.formatdate(t, usegmt=True),
    "rfc850": lambda t: time.strftime("%A, %d-%b-%y %H:%M:%S GMT", time.gmtime(t)),
    "asctime": lambda t: time.strftime("%a %b ", time.gmtime(t))
    + ("%2d" % time.gmtime(t).tm_mday)
    + time.strftime(" %H:%M:%S %Y", time.gmtime(t)),
    "malformed": lambda t: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t)),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--offset", type=float, default=0.0)
    parser.add_argument("--form", default="imf", choices=sorted(FORMS))
    parser.add_argument("--redirect", default="")
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def date_time_string(self, timestamp=None):
            return FORMS[options.form](int(time.time() + options.offset))

        def do_HEAD(self):
            if options.redirect:
                self.send_response(302)
                self.send_header("Location", options.redirect)
            else:
                self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_GET = do_HEAD

        def log_message(self, format, *args):
            pass

    server = http.server.ThreadingHTTPServer((options.address, options.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
