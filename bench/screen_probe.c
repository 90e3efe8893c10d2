// Times an X client's start-up by its pixels, on the display in $DISPLAY (a private Xvfb):
//   screen_probe TIMEOUT_MS -- COMMAND [ARG ...]
// spawns COMMAND in a session of its own and polls the whole screen every 2 ms. It prints the
// child's pid, then the ms from the spawn to the first screen with a window on it ("window pixels
// at"), to the first with cards on it ("cards drawn at": many strongly coloured pixels, which
// neither an empty window nor text shows), and to the last change once the screen has been still
// for 3 s or TIMEOUT_MS has passed. The child is left running: the caller ends its process group.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { window_pixels = 100000, card_pixels = 20000, still_ms = 3000, poll_us = 2000 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

struct screen {
    Display* display;
    XImage* image;
    XShmSegmentInfo segment;
};

// One shared-memory image of the whole screen: a grab then costs a copy, not a round trip of pixels.
static int open_screen(struct screen* s) {
    s->display = XOpenDisplay(NULL);
    if (!s->display || !XShmQueryExtension(s->display)) return 0;
    int n = DefaultScreen(s->display);
    s->image = XShmCreateImage(s->display, DefaultVisual(s->display, n), (unsigned)DefaultDepth(s->display, n),
                               ZPixmap, NULL, &s->segment, (unsigned)DisplayWidth(s->display, n),
                               (unsigned)DisplayHeight(s->display, n));
    if (!s->image || s->image->bits_per_pixel != 32) return 0;
    s->segment.shmid = shmget(IPC_PRIVATE, (size_t)s->image->bytes_per_line * (size_t)s->image->height, IPC_CREAT | 0600);
    if (s->segment.shmid < 0) return 0;
    s->segment.shmaddr = s->image->data = shmat(s->segment.shmid, NULL, 0);
    s->segment.readOnly = False;
    XShmAttach(s->display, &s->segment);
    XSync(s->display, False);
    shmctl(s->segment.shmid, IPC_RMID, NULL);  // gone once both sides detach
    return 1;
}

struct counts {
    long lit;       // pixels not near black
    long coloured;  // pixels whose channels differ strongly
    uint64_t hash;  // of every pixel, to see any change
};

// Counts on every other row and column (each sample stands for four pixels); hashes all of them.
static struct counts count(const XImage* image) {
    struct counts c = {0, 0, 1469598103934665603ULL};
    for (int y = 0; y < image->height; y++) {
        const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * (size_t)image->bytes_per_line);
        for (int x = 0; x < image->width; x++) {
            uint32_t p = row[x] & 0xffffff;
            c.hash = (c.hash ^ p) * 1099511628211ULL;
            if ((x | y) & 1) continue;
            int r = (int)(p >> 16) & 255, g = (int)(p >> 8) & 255, b = (int)p & 255;
            int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
            int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
            if (hi > 16) c.lit += 4;
            if (hi - lo > 90) c.coloured += 4;
        }
    }
    return c;
}

int main(int argc, char** argv) {
    if (argc < 4 || argv[2][0] != '-' || argv[2][1] != '-') {
        fprintf(stderr, "usage: screen_probe TIMEOUT_MS -- COMMAND [ARG ...]\n");
        return 2;
    }
    double timeout = atof(argv[1]);
    struct screen s;
    if (!open_screen(&s)) {
        fprintf(stderr, "screen_probe: no display with shared-memory images at $DISPLAY\n");
        return 1;
    }
    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    printf("pid %d\n", (int)child);
    fflush(stdout);
    double window_at = -1, cards_at = -1, changed_at = -1;
    uint64_t last = 0;
    for (;;) {
        XShmGetImage(s.display, DefaultRootWindow(s.display), s.image, 0, 0, AllPlanes);
        struct counts c = count(s.image);
        double t = now_ms() - start;
        if (window_at < 0 && c.lit > window_pixels) {
            window_at = t;
            printf("window pixels at %.0f ms\n", t);
        }
        if (cards_at < 0 && c.coloured > card_pixels) {
            cards_at = t;
            printf("cards drawn at %.0f ms (coloured px %ld)\n", t, c.coloured);
        }
        fflush(stdout);
        if (c.hash != last) {
            last = c.hash;
            changed_at = t;
        }
        if ((cards_at >= 0 && t - changed_at > still_ms) || t > timeout) break;
        usleep(poll_us);
    }
    printf("last change at %.0f ms\n", changed_at);
    return 0;
}
