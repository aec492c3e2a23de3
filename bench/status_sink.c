/* The printer of the side-by-side script: a loopback TCP sink that reads everything sent to it
 * and answers each ~HS as a healthy idle printer does. It prints its port on a line of its own,
 * then serves one connection after another until killed. With a folder, what each connection
 * sent is kept there as connection-1, connection-2, ...
 *
 *     status_sink [FOLDER]
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kHealthy[] = "\x02" "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
                               "\x02" "001,0,0,0,1,2,6,0,00000000,1,000\x03\r\n"
                               "\x02" "1234,0\x03\r\n";

static int Upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static int SendAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

static void Serve(int fd, FILE* record) {
    static char buffer[1 << 20];
    /* How much of "~HS" the bytes so far end with: a query may be cut between two reads. */
    int matched = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (record != NULL)
            fwrite(buffer, 1, (size_t)n, record);
        for (ssize_t i = 0; i < n; ++i) {
            const int c = Upper((unsigned char)buffer[i]);
            if (c == "~HS"[matched]) {
                if (++matched == 3) {
                    matched = 0;
                    if (SendAll(fd, kHealthy, sizeof kHealthy - 1) != 0)
                        return;
                }
            } else {
                matched = c == '~' ? 1 : 0;
            }
        }
    }
}

int main(int argc, char** argv) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("status_sink");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (unsigned serial = 1;; ++serial) {
        const int fd = accept(listener, NULL, NULL);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            perror("status_sink: accept");
            return 1;
        }
        FILE* record = NULL;
        if (argc > 1) {
            char path[4096];
            snprintf(path, sizeof path, "%s/connection-%u", argv[1], serial);
            record = fopen(path, "wb");
        }
        Serve(fd, record);
        if (record != NULL)
            fclose(record);
        close(fd);
    }
}
