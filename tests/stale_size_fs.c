/* A FUSE filesystem that holds one file, "f", whose stated size is larger
 * than what its reads return, as network and FUSE filesystems may say of
 * a file another client cut or whose size is an estimate: tests/stale_size.sh
 * scans it. Its reads give 4 MiB, 0x01, zeros, 0x01, then the end; its size
 * says 5 MiB; SEEK_DATA past the real end says there is no more data, and
 * SEEK_HOLE finds the hole there.
 *   stale_size_fs MOUNTPOINT [direct]   (in the foreground; direct: no page cache) */
#define _GNU_SOURCE /* SEEK_DATA, SEEK_HOLE */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const off_t kHeld = 4 << 20;    /* what the reads return */
static const off_t kStated = 5 << 20;  /* what the size says */
static int direct;

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/f") != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = kStated;
    st->st_blocks = kHeld / 512; /* fewer blocks than the size: it may have holes */
    return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)off, (void)fi, (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, "f", NULL, 0, 0);
    return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
    if (strcmp(path, "/f") != 0) return -ENOENT;
    fi->direct_io = direct;
    return 0;
}

static int fs_read(const char *path, char *buf, size_t n, off_t off, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    if (off >= kHeld) return 0;
    if ((off_t)n > kHeld - off) n = (size_t)(kHeld - off);
    memset(buf, 0, n);
    if (off == 0 && n > 0) buf[0] = 1;
    if (off + (off_t)n == kHeld && n > 0) buf[n - 1] = 1;
    return (int)n;
}

static off_t fs_lseek(const char *path, off_t off, int whence, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    if (whence == SEEK_DATA) return off < kHeld ? off : -ENXIO;
    if (whence == SEEK_HOLE) return off < kHeld ? kHeld : off < kStated ? off : -ENXIO;
    return -EINVAL;
}

int main(int argc, char **argv) {
    static const struct fuse_operations ops = {
        .getattr = fs_getattr,
        .readdir = fs_readdir,
        .open = fs_open,
        .read = fs_read,
        .lseek = fs_lseek,
    };
    if (argc < 2) {
        fprintf(stderr, "usage: %s MOUNTPOINT [direct]\n", argv[0]);
        return 2;
    }
    direct = argc > 2 && strcmp(argv[2], "direct") == 0;
    char *args[] = {argv[0], "-f", "-o", "ro", argv[1], NULL};
    return fuse_main(5, args, &ops, NULL);
}
