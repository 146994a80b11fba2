// SPDX-License-Identifier: MIT
/* bench/floor.c -- the floor for the benchmarks: each tool's work with only the system calls
 * that a correct tool cannot avoid on POSIX. Lists are read in 1 MiB blocks, output goes out
 * in 1 MiB blocks (console included), and nothing is checked twice:
 *   floor tavex RECIPIENT   one lookup per probe, a directory read where "2.msg" is not
 *                           there by that name; the import batch as TAVEX writes it
 *   floor vemtrax u|e       one open and one status call per watched file; the list
 *                           replaced with its flushes, delete and rename
 *   floor purgox LIST MARK  one lookup for the marker, one directory read per listed
 *                           directory, one status check and one removal per purged file
 * and, as the benchmark's stopwatch, floor measure PROGRAM ARGS...: runs the program with its
 * output to /dev/null and prints its wall time, peak memory (KiB) and exit status. A small
 * launcher, because a process's peak memory includes what it had before its exec. It also
 * prints the processor time (user and system), which other work on the machine disturbs less.
 * It is a yardstick, not a tool: it handles the benchmark's workloads, not every list. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define BLOCK (1 << 20)

// Bytes buf[0..used) are waiting to go out. A flush is needed before close or exit, because
// nothing else writes them.
struct out {
    int fd;
    size_t used;
    char buf[BLOCK];
};

// write may take only part of the bytes, so the loop resumes at done until the whole block is out.
// A result of 0 or less ends the process with status 101.
static void flush(struct out *o) {
    size_t done = 0;
    while (done < o->used) {
        ssize_t n = write(o->fd, o->buf + done, o->used - done);
        if (n <= 0) exit(101);
        done += (size_t)n;
    }
    o->used = 0;
}

// Flushes first when the piece would not fit behind what is waiting, so a piece is not split
// between two blocks. n must not exceed BLOCK.
static void put(struct out *o, const char *s, size_t n) {
    if (o->used + n > BLOCK) flush(o);
    memcpy(o->buf + o->used, s, n);
    o->used += n;
}

static void puts0(struct out *o, const char *s) { put(o, s, strlen(s)); }

/* The list, read in blocks; lines end at CR (an LF right after it belongs to the line end),
 * the list at its end or at Ctrl-Z. */
struct in {
    int fd;
    // Unread bytes are buf[pos..len); both are 0 before the first read, which makes fill fetch a
    // block.
    size_t pos, len;
    // Set once read returns 0, after which fill does not call read again.
    int end;
    char buf[BLOCK];
    char line[65536];
};

// Returns 1 when buf[pos] is a readable character, 0 when the list is over. A negative fd counts
// as an empty list, which lets purgox go on when its list did not open.
static int fill(struct in *in) {
    if (in->pos < in->len) return 1;
    if (in->end || in->fd < 0) return 0;
    ssize_t got = read(in->fd, in->buf, BLOCK);
    if (got < 0) exit(161);
    if (got == 0) {
        in->end = 1;
        return 0;
    }
    in->pos = 0;
    in->len = (size_t)got;
    return 1;
}

// The Ctrl-Z (26) is looked at but not consumed, so the list stays at its end on later calls.
static int at_end(struct in *in) { return !fill(in) || in->buf[in->pos] == 26; }

static size_t read_line(struct in *in) {
    size_t n = 0;
    while (fill(in)) {
        char c = in->buf[in->pos];
        if (c == 26) break;
        ++in->pos;
        if (c == '\n') break;
        if (c == '\r') {
            // The CR may have been the last byte of a block, so fill is called again before
            // looking for the LF.
            if (fill(in) && in->buf[in->pos] == '\n') ++in->pos;
            break;
        }
        // Characters past 65535 are consumed but dropped, which leaves room for the closing 0 and
        // keeps the next call at the start of the next line.
        if (n < sizeof in->line - 1) in->line[n++] = c;
    }
    in->line[n] = 0;
    return n;
}

// Turns a list path into a POSIX one: a drive prefix goes and backslashes become slashes, so
// C:\MAIL\IN gives /MAIL/IN. The name itself is left unchanged; into needs room for n + 1 bytes.
static char *native(const char *name, size_t n, char *into) {
    if (n >= 2 && name[1] == ':') name += 2, n -= 2;
    for (size_t i = 0; i < n; ++i) into[i] = name[i] == '\\' ? '/' : name[i];
    into[n] = 0;
    return into;
}

// Setting bit 0x20 makes ASCII letters compare without regard to case. The final comparison holds
// only if both texts end together, so a mere prefix does not match.
static int same_folded(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return 0;
    return *a == *b;
}

static int mask_match(const char *pattern, const char *name) {
    if (*pattern == '*') {
        // The star is tried against each remaining tail, the empty one included. For "*.MSG" and
        // "a.msg" the tail "a.msg" fails at the dot, then ".msg" matches to the end.
        for (const char *n = name;; ++n) {
            if (mask_match(pattern + 1, n)) return 1;
            if (!*n) return 0;
        }
    }
    if (!*name) return !*pattern;
    if (*pattern == '?' || (*pattern | 0x20) == (*name | 0x20)) return mask_match(pattern + 1, name + 1);
    return 0;
}

// The layout of the records that getdents64 puts into dents. Their lengths vary, so a scan steps
// by reclen, not by the size of the struct.
struct dirent64_raw {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

// Shared by probe and purgox; the records in it last only until the next getdents64 call.
static char dents[32768];

/* ---- tavex ------------------------------------------------------------------------------ */

static struct in list_in;
// Static because each holds a 1 MiB buffer, too much to put on the stack freely; it also starts
// them with used at 0.
static struct out out_main, out_err;

static int probe(const char *dir) {
    char path[4200];
    snprintf(path, sizeof path, "%s/2.msg", dir);
    struct stat st;
    // An entry with exactly this name settles the answer, even when it is not a regular file. The
    // directory is read only when this lookup fails, to find spellings such as 2.MSG.
    if (stat(path, &st) == 0) return S_ISREG(st.st_mode);
    int fd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int found = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, dents, sizeof dents);
        if (n <= 0) break;
        for (long i = 0; i < n;) {
            struct dirent64_raw *d = (struct dirent64_raw *)(dents + i);
            if (d->type == DT_REG && same_folded(d->name, "2.msg")) found = 1;
            i += d->reclen;
        }
        if (found) break;
    }
    close(fd);
    return found;
}

static void line3(struct out *o, const char *a, const char *b, size_t bn, const char *c) {
    puts0(o, a);
    put(o, b, bn);
    puts0(o, c);
    put(o, "\r\n", 2);
}

// Takes the text before the first ';' as the directory and the text up to the next ';' as the
// NORPAX arguments. Each directory where probe finds a message adds one section to the batch.
// Returns 0, or 2, 5 or 160 when a file step fails.
static int tavex(const char *recipient) {
    list_in.fd = open("TAVEX.NX2", O_RDONLY | O_CLOEXEC);
    if (list_in.fd < 0) return 2;
    out_main.fd = open("nximport.bat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_main.fd < 0) return 5;
    out_err.fd = 2;
    puts0(&out_err, "TAVEX checking for imported msg files!\r\n\r\n");
    puts0(&out_main, "@ECHO OFF\r\n");
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[16];
    // Day, month and year are joined without padding: 5 March 2024 gives 532024. The length
    // therefore varies and is kept in sn.
    int sn = snprintf(stamp, sizeof stamp, "%d%d%d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    int found_any = 0;
    while (!at_end(&list_in)) {
        size_t n = read_line(&list_in);
        char *l = list_in.line;
        char *semi = memchr(l, ';', n);
        size_t dn = semi ? (size_t)(semi - l) : n;
        char *args = semi ? semi + 1 : l + n;
        char *semi2 = strchr(args, ';');
        size_t an = semi2 ? (size_t)(semi2 - args) : strlen(args);
        // One trailing backslash goes, because the pkzip line adds its own after the directory.
        if (dn > 0 && l[dn - 1] == '\\') --dn;
        // The target is the second word of the arguments: SALES in "IMPORT SALES". Without a space
        // it is empty and points at the end of the arguments.
        const char *t = memchr(args, ' ', an);
        const char *target = t ? t + 1 : args + an;
        const char *te = memchr(target, ' ', (size_t)(args + an - target));
        size_t tn = te ? (size_t)(te - target) : (size_t)(args + an - target);
        // With the suffix letter added, seven characters give labels of at most eight.
        size_t stem = tn < 7 ? tn : 7;
        char dir[4096];
        native(l, dn, dir);
        if (probe(dir)) {
            found_any = 1;
            line3(&out_main, "NORPAX ", args, an, "");
            // IF ERRORLEVEL n holds for n and everything above it, so the tests must run from the
            // highest value down.
            line3(&out_main, "IF ERRORLEVEL 3 GOTO ", target, stem, "A");
            line3(&out_main, "IF ERRORLEVEL 2 GOTO ", target, stem, "A");
            line3(&out_main, "IF ERRORLEVEL 1 GOTO ", target, stem, "B");
            line3(&out_main, "IF ERRORLEVEL 0 GOTO ", target, stem, "C");
            line3(&out_main, "GOTO ", target, stem, "D");
            line3(&out_main, ":", target, stem, "A");
            line3(&out_main, "Echo An error occured when importing to ", target, tn, " >> TAVEX.RPT");
            puts0(&out_main, "Echo All *.msg files have been zipped into >> TAVEX.RPT\r\n");
            line3(&out_main, "Echo ", stamp, (size_t)sn, ".ZIP to avoid deletion. >> TAVEX.RPT");
            puts0(&out_main, "pkzip ");
            // The path goes out from l, with its drive and backslashes, since the batch needs that
            // spelling; dir holds the native one.
            put(&out_main, l, dn);
            put(&out_main, "\\", 1);
            put(&out_main, stamp, (size_t)sn);
            put(&out_main, " ", 1);
            put(&out_main, l, dn);
            puts0(&out_main, "\\*.msg\r\n");
            // Jumps over section B, which reports that nothing was imported; B itself runs on into
            // C.
            line3(&out_main, "GOTO ", target, stem, "C");
            line3(&out_main, ":", target, stem, "B");
            line3(&out_main, "Echo TAVEX detected *.msg files in ", target, tn, " but NORPAX imported 0 >> TAVEX.RPT");
            line3(&out_main, ":", target, stem, "C");
            put(&out_main, "\r\n", 2);
        }
    }
    line3(&out_main, "NORPAX SEND MAIL -t", recipient, strlen(recipient), " -sNorpax Import -xTAVEX.RPT");
    puts0(&out_main, "DEL TAVEX.RPT\r\n");
    flush(&out_main);
    flush(&out_err);
    if (close(out_main.fd) != 0 || close(list_in.fd) != 0) return 160;
    // The batch was created before the list was read, so a run that found no messages has to
    // remove it again.
    if (!found_any && unlink("nximport.bat") != 0) return 5;
    return 0;
}

/* ---- vemtrax ---------------------------------------------------------------------------- */

static struct out out_tmp, out_export;

// Packs local time as DOS does: date in the upper 16 bits, time in the lower, seconds halved.
// 2024-03-05 14:30:20 gives date 22629 and clock 29642, together 1483043786. Years outside 1980 to
// 2107 give 0; from 2044 on the top bit is set and the result is negative.
static int32_t packed_stamp(time_t when) {
    struct tm tm;
    if (!localtime_r(&when, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return 0;
    uint32_t date = (uint32_t)((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t clock = (uint32_t)(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return (int32_t)(date << 16 | clock);
}

static int vemtrax(int exporting) {
    out_err.fd = 2;
    puts0(&out_err, "\r\nvemtrax 1.1\r\nWorking ");
    list_in.fd = open("vemtrax.nx2", O_RDONLY | O_CLOEXEC);
    if (list_in.fd < 0) return 2;
    out_tmp.fd = open("vemtrax.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_tmp.fd < 0) return 5;
    int had_export = 0, keep = 0;
    if (exporting) {
        // An existing export file is extended. One created here is deleted at the end if no line
        // was exported, which is what keep records.
        out_export.fd = open("export.nx2", O_WRONLY | O_APPEND | O_CLOEXEC);
        had_export = out_export.fd >= 0;
        if (!had_export) out_export.fd = open("export.nx2", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out_export.fd < 0) return 5;
        keep = had_export;
    }
    // The body runs before the end test, so an empty list is still handled as one empty line and
    // leaves ";0;" in the new list.
    do {
        put(&out_err, ".", 1);
        size_t n = read_line(&list_in);
        char *l = list_in.line;
        char *s1 = strchr(l, ';');
        char *stored = s1 ? s1 + 1 : l + n;
        char *s2 = strchr(stored, ';');
        char *exp = s2 ? s2 + 1 : l + n;
        char *s3 = strchr(exp, ';');
        size_t fn = s1 ? (size_t)(s1 - l) : n;
        size_t sn = s2 ? (size_t)(s2 - stored) : strlen(stored);
        size_t en = s3 ? (size_t)(s3 - exp) : strlen(exp);
        char path[4096];
        native(l, fn < 79 ? fn : 79, path);
        char stamp[16];
        // Opening for read and write tests access without changing the file. O_NONBLOCK keeps a
        // FIFO from holding up the run.
        int fd = fn ? open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
        struct stat st;
        // The owner's write bit is checked too, because a privileged user can open a read-only
        // file for writing.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR)) {
            snprintf(stamp, sizeof stamp, "%d", packed_stamp(st.st_mtime));
        } else {
            // A missing file is recorded as 0, so while it stays missing later export runs find
            // the stamp equal and do not export it again.
            strcpy(stamp, "0");
            puts0(&out_err, "\r\nThe file ");
            put(&out_err, l, fn);
            puts0(&out_err, " does not exist or the path is incorrect.\r\n");
        }
        if (fd >= 0) close(fd);
        size_t stn = strlen(stamp);
        // An unchanged line is copied whole, including anything after a third ';'. Otherwise, and
        // always when not exporting, the line is rebuilt from its first three fields.
        if (exporting && sn == stn && memcmp(stored, stamp, stn) == 0) {
            put(&out_tmp, l, n);
            put(&out_tmp, "\r\n", 2);
        } else {
            if (exporting) {
                keep = 1;
                put(&out_export, exp, en);
                put(&out_export, "\r\n", 2);
            }
            put(&out_tmp, l, fn);
            put(&out_tmp, ";", 1);
            put(&out_tmp, stamp, stn);
            put(&out_tmp, ";", 1);
            put(&out_tmp, exp, en);
            put(&out_tmp, "\r\n", 2);
        }
    } while (!at_end(&list_in));
    put(&out_err, "\r\n", 2);
    flush(&out_err);
    flush(&out_tmp);
    if (fsync(out_tmp.fd) != 0 || close(out_tmp.fd) != 0) return 160;
    close(list_in.fd);
    // The export reaches the disk before the list is replaced, so an interruption cannot leave new
    // stamps in the list without their exported lines.
    if (exporting) {
        flush(&out_export);
        if (fsync(out_export.fd) != 0 || close(out_export.fd) != 0) return 160;
        if (!keep && unlink("export.nx2") != 0) return 5;
    }
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the directory entry of vemtrax.tmp last before the old list is deleted.
    fsync(dir);
    if (unlink("vemtrax.nx2") != 0) return 5;
    // Flag 1 makes the rename fail if the target exists, so the old list has to be gone first.
    if (syscall(SYS_renameat2, AT_FDCWD, "vemtrax.tmp", AT_FDCWD, "vemtrax.nx2", 1) != 0) return 5;
    fsync(dir);
    close(dir);
    return 0;
}

/* ---- purgox ----------------------------------------------------------------------------- */

static int purgox(const char *list, const char *marker) {
    out_main.fd = 1;
    struct stat st;
    // If the marker exists, nothing is deleted and the run still ends with 0. An empty marker
    // skips the check.
    if (*marker && stat(marker, &st) == 0) {
        puts0(&out_main, "System importing files now, cannot delete *.msg's\r\n");
        flush(&out_main);
        return 0;
    }
    list_in.fd = open(list, O_RDONLY | O_CLOEXEC);
    do {
        size_t n = read_line(&list_in);
        char *l = list_in.line;
        size_t start = 0;
        while (start < n && (l[start] == ' ' || l[start] == '\t')) ++start;
        char *semi = memchr(l + start, ';', n - start);
        size_t dn = semi ? (size_t)(semi - (l + start)) : n - start;
        if (dn > 0) {
            char dir[4096];
            native(l + start, dn, dir);
            int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                // A failure ends the work in this directory only; the next list line is still
                // processed.
                int stop = 0;
                for (long got; !stop && (got = syscall(SYS_getdents64, fd, dents, sizeof dents)) > 0;) {
                    for (long i = 0; i < got && !stop; i += ((struct dirent64_raw *)(dents + i))->reclen) {
                        struct dirent64_raw *d = (struct dirent64_raw *)(dents + i);
                        // The name is tested before the status call, so that call is spent only on
                        // matching entries.
                        if (d->type == DT_DIR || !mask_match("*.MSG", d->name)) continue;
                        // A symbolic link is judged, and later removed, as itself and not as its
                        // target. An entry that has vanished meanwhile is passed over.
                        if (fstatat(fd, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                        // POSIX lets a read-only file be unlinked if its directory is writable, so
                        // the owner's write bit has to be tested here.
                        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) ||
                            unlinkat(fd, d->name, 0) != 0)
                            stop = 1;
                    }
                }
                close(fd);
            }
        }
        // Printed for every list line, also when the name is empty or the directory did not open.
        puts0(&out_main, "Deleting *.msg files in ");
        put(&out_main, l + start, dn);
        put(&out_main, "\r\n", 2);
    } while (!at_end(&list_in));
    flush(&out_main);
    if (list_in.fd >= 0) close(list_in.fd);
    return 0;
}

/* ---- the stopwatch ---------------------------------------------------------------------- */

static int measure(char **argv) {
    struct timespec from, to;
    clock_gettime(CLOCK_MONOTONIC, &from);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        // _exit leaves the stdio buffers copied from the parent unwritten; 127 reports that the
        // program could not be started.
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 1;
    clock_gettime(CLOCK_MONOTONIC, &to);
    double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The nanosecond difference may be negative and still sums correctly: 1.9 s to 3.1 s is 2 -
    // 0.8 = 1.2. A program ended by a signal reports 128 plus its number, so signal 11 gives 139.
    printf("%.6f %ld %d %.6f\n", (double)(to.tv_sec - from.tv_sec) + (double)(to.tv_nsec - from.tv_nsec) / 1e9,
           usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), cpu);
    return 0;
}

int main(int argc, char **argv) {
    // argv ends with a null pointer, so its tail can serve directly as the argument vector for
    // execvp.
    if (argc >= 3 && !strcmp(argv[1], "measure")) return measure(argv + 2);
    if (argc >= 2 && !strcmp(argv[1], "tavex")) return tavex(argc > 2 ? argv[2] : "");
    // Only the first letter counts, and anything but e or E selects the run without export.
    if (argc >= 3 && !strcmp(argv[1], "vemtrax")) return vemtrax(argv[2][0] == 'e' || argv[2][0] == 'E');
    if (argc >= 3 && !strcmp(argv[1], "purgox")) return purgox(argv[2], argc > 3 ? argv[3] : "");
    fprintf(stderr, "usage: floor tavex RECIPIENT | floor vemtrax u|e | floor purgox LIST MARKER\n");
    return 1;
}
