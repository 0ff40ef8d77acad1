"""A service that goes quiet: after TLS, at a chosen point of the exchange."""

import threading

from tlsfixtures import accept_each, listening_socket, read_head


class StallingServer:
    """Serves TLS on 127.0.0.1 with the stand-in's certificate, reads one
    request and then stops talking: before any reply ("request") or after the
    headers and a little of a longer body ("body"). Connections stay open
    until stop()."""

    def __init__(self, ssl_context, stall_at: str):
        self.context = ssl_context
        self.stall_at = stall_at
        self.sock, self.port = listening_socket()
        self._open = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        accept_each(self.sock, self._handle)

    def _handle(self, conn):
        self._open.append(conn)
        try:
            tls = self.context.wrap_socket(conn, server_side=True)
            if b"\r\n\r\n" not in read_head(tls):
                return
            if self.stall_at == "body":
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            b"Content-Length: 100000\r\n\r\n{\"partial\":")
            while tls.recv(4096):
                pass
        except OSError:
            pass

    def stop(self):
        self.sock.close()
        for conn in self._open:
            try:
                conn.close()
            except OSError:
                pass
