/* Peer benchmark: how long dconf takes from a write in one process until a watching client in
 * another process is told about it. Native Linux, built with the host's gcc by dconf_peer.sh,
 * which also provides the private session bus and dconf-service this talks to.
 *
 *   dconf_peer [SAMPLES [WARMUP]]
 *
 * The process forks a watcher before either side touches GLib. The watcher watches /qvpeer/
 * (dconf_client_watch_sync) and, in its "changed" handler on a GLib main loop, takes
 * CLOCK_MONOTONIC and sends "SEQ NS" down a pipe, SEQ being the key's value it then reads.
 * The writer takes CLOCK_MONOTONIC right before its write call; CLOCK_MONOTONIC is one clock for
 * every process of the machine, so the difference is the propagation time. The writer waits for
 * each arrival before the next write, so the pipe is also the handshake that keeps samples apart,
 * and a SEQ other than the value written fails the run.
 *
 * Writes alternate between dconf_client_write_sync (returns once dconf-service has committed) and
 * dconf_client_write_fast (returns once queued), so both see the same conditions. Prints one
 * "QVBENCH {json}" line per result, in com_bench's format. Exit status 0 on success. */
#include <dconf.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define WATCH_PATH "/qvpeer/"
#define KEY WATCH_PATH "seq"
#define ARRIVAL_TIMEOUT_MS 5000

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* ---- watcher (child) ------------------------------------------------------------------ */

static int report_fd = -1;

static void on_changed(DConfClient* client, const gchar* prefix, const gchar* const* changes, const gchar* tag,
                       gpointer data) {
    (void)prefix, (void)changes, (void)tag, (void)data;
    const double arrived = now_ns();
    GVariant* value = dconf_client_read(client, KEY);
    const gint32 seq = value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : -1;
    if (value) g_variant_unref(value);
    char line[64];
    const int n = snprintf(line, sizeof line, "%d %.0f\n", seq, arrived);
    if (write(report_fd, line, (size_t)n) != n) exit(1);
}

static int watcher(int fd) {
    report_fd = fd;
    prctl(PR_SET_PDEATHSIG, SIGTERM); /* never outlive the writer */
    DConfClient* client = dconf_client_new();
    g_signal_connect(client, "changed", G_CALLBACK(on_changed), NULL);
    dconf_client_watch_sync(client, WATCH_PATH);
    if (write(fd, "ready\n", 6) != 6) return 1;
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_main_loop_run(loop); /* ended by SIGTERM from the writer */
    return 0;
}

/* ---- writer (parent) ------------------------------------------------------------------ */

/* Reads one line from fd within ARRIVAL_TIMEOUT_MS; 0 on success. */
static int read_line(int fd, char* buf, size_t size) {
    size_t used = 0;
    const double deadline = now_ns() + ARRIVAL_TIMEOUT_MS * 1e6;
    while (used + 1 < size) {
        const int left_ms = (int)((deadline - now_ns()) / 1e6);
        struct pollfd p = {fd, POLLIN, 0};
        if (left_ms <= 0 || poll(&p, 1, left_ms) <= 0) return -1;
        if (read(fd, buf + used, 1) != 1) return -1;
        if (buf[used] == '\n') {
            buf[used] = 0;
            return 0;
        }
        ++used;
    }
    return -1;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Same rank as com_bench: nearest index to p * (n - 1). */
static double percentile(double* v, int n, double p) {
    qsort(v, (size_t)n, sizeof *v, compare);
    int i = (int)(p * (n - 1) + 0.5);
    return v[i < n ? i : n - 1];
}

static void print_result(const char* operation, double ns, const char* note) {
    printf("QVBENCH {\"case\": \"3\", \"operation\": \"%s\", \"size\": \"1 key\", \"component_ns\": %.1f, "
           "\"floor_ns\": 0.0, \"goal\": 0.000, \"note\": \"%s\"}\n",
           operation, ns, note);
}

static pid_t watcher_pid = -1;

/* A TERM (from the bench script's clean-up) ends the watcher too, and reaps it. */
static void on_term(int sig) {
    (void)sig;
    if (watcher_pid > 0) {
        kill(watcher_pid, SIGTERM);
        waitpid(watcher_pid, NULL, 0);
    }
    _exit(143);
}

int main(int argc, char** argv) {
    const int samples = argc > 1 ? atoi(argv[1]) : 200;
    const int warmup = argc > 2 ? atoi(argv[2]) : 20;
    if (samples < 1 || warmup < 0) {
        fprintf(stderr, "usage: dconf_peer [SAMPLES [WARMUP]]\n");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        close(fds[0]);
        _exit(watcher(fds[1]));
    }
    watcher_pid = child;
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    close(fds[1]);
    const int from_watcher = fds[0];
    int status = 1;
    char line[128];
    double* times[2] = {calloc((size_t)samples, sizeof(double)), calloc((size_t)samples, sizeof(double))};
    DConfClient* client = NULL;
    if (!times[0] || !times[1]) goto done;
    if (read_line(from_watcher, line, sizeof line) != 0 || strcmp(line, "ready") != 0) {
        fprintf(stderr, "the watcher did not start\n");
        goto done;
    }
    client = dconf_client_new();
    const int total = 2 * (warmup + samples);
    for (int i = 0; i < total; ++i) {
        const int fast = i & 1;
        GError* error = NULL;
        const double sent = now_ns();
        const gboolean ok = fast ? dconf_client_write_fast(client, KEY, g_variant_new_int32(i), &error)
                                 : dconf_client_write_sync(client, KEY, g_variant_new_int32(i), NULL, NULL, &error);
        if (!ok) {
            fprintf(stderr, "write %d failed: %s\n", i, error ? error->message : "?");
            g_clear_error(&error);
            goto done;
        }
        int seq;
        double arrived;
        if (read_line(from_watcher, line, sizeof line) != 0 || sscanf(line, "%d %lf", &seq, &arrived) != 2) {
            fprintf(stderr, "no notification for write %d within %d ms\n", i, ARRIVAL_TIMEOUT_MS);
            goto done;
        }
        if (seq != i) {
            fprintf(stderr, "write %d: the watcher read %d\n", i, seq);
            goto done;
        }
        const int n = i / 2 - warmup;
        if (n >= 0) times[fast][n] = arrived - sent;
        /* The writer's own "changed" signals for its fast writes wait on its main context. */
        while (g_main_context_iteration(NULL, FALSE)) {
        }
    }
    static const char* names[2] = {"write_sync", "write_fast"};
    for (int fast = 0; fast < 2; ++fast) {
        char operation[160], note[320];
        snprintf(note, sizeof note,
                 "peer, dconf %s in one process until the changed signal of a dconf client watching the path in "
                 "another (private session bus, dconf-service); %d samples after %d warm-up; component column = "
                 "dconf's time",
                 names[fast], samples, warmup);
        snprintf(operation, sizeof operation, "peer dconf: %s until another process is notified, median", names[fast]);
        print_result(operation, percentile(times[fast], samples, 0.5), note);
        snprintf(operation, sizeof operation, "peer dconf: %s until another process is notified, p95", names[fast]);
        print_result(operation, percentile(times[fast], samples, 0.95), note);
    }
    /* The steady read: an existing key read again and again. dconf maps its database file and
     * answers from memory, with no call to the service. Five runs; the median of them. */
    {
        enum { kRuns = 5, kReads = 1000000 };
        double per_read[kRuns];
        GVariant* first = dconf_client_read(client, KEY);
        if (!first) {
            fprintf(stderr, "the key written above reads as missing\n");
            goto done;
        }
        g_variant_unref(first);
        for (int run = 0; run < kRuns; ++run) {
            const double start = now_ns();
            for (int i = 0; i < kReads; ++i) {
                GVariant* v = dconf_client_read(client, KEY);
                if (v) g_variant_unref(v);
            }
            per_read[run] = (now_ns() - start) / kReads;
        }
        char note[320];
        snprintf(note, sizeof note,
                 "peer, dconf_client_read of an existing key in a tight loop (private session bus, dconf-service); "
                 "median of %d runs of %d reads; component column = dconf's time",
                 kRuns, kReads);
        print_result("peer dconf: read of an existing key, steady", percentile(per_read, kRuns, 0.5), note);
    }
    fflush(stdout);
    status = 0;
done:
    if (client) g_object_unref(client);
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    free(times[0]);
    free(times[1]);
    return status;
}
