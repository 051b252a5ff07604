"""A program of another user for the shell's trust tests: binds 127.0.0.1:PORT as soon as it is free
(retrying every 20 ms), writes DIR/bound once it listens, and answers every HTTP request with 200
"{}", appending its request line to DIR/requests. Run it as another user, with its source given to
`python3 -c` (the test's files need not be readable by that user): FOREIGN_HOLDER_CMD does that."""
import os
import socket
import sys
import threading
import time


def serve(port, out):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    while True:
        try:
            listener.bind(("127.0.0.1", port))
            break
        except OSError:
            time.sleep(0.02)
    listener.listen(64)
    with open(os.path.join(out, "bound"), "w") as f:
        f.write(str(os.getpid()))
    lock = threading.Lock()

    def answer(conn):
        with conn:
            conn.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
            except OSError:
                return
            with lock, open(os.path.join(out, "requests"), "a") as f:
                f.write(data.split(b"\r\n", 1)[0].decode(errors="replace") + "\n")
            try:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                             b"Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{}")
            except OSError:
                pass

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    serve(int(sys.argv[1]), sys.argv[2])
