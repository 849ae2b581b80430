// A file that one holder at a time owns through its path: the id file and
// the content file. The holder keeps an exclusive lock (flock,
// non-blocking) on the file the path names; a second open of the path, in
// this process or another, is refused. The file is only ever replaced by
// renaming a fresh file, locked before it is named, over the path, so the
// path never names a file nobody holds, and no other name's bytes are ever
// touched: a hard link to the old file and the target of a symbolic link
// that stood at the path keep theirs. A symbolic link that points to
// nothing is nobody's: a fresh open removes it (see open).
//
// The lock belongs to the open file description: a child forked without
// exec shares it and keeps the file locked after the parent has closed it,
// until the child closes the descriptor or ends. Descriptors are
// close-on-exec, so a child that execs does not. The same holds for the lock
// of a folder that an opener through a symbolic link takes (see open): a
// child forked by any thread while an opener holds it keeps it after the
// opener is done, so openers wait for it a bounded time and then refuse.
// Neither lock can be kept from such a child: it follows the open file
// description, which fork shares, and close-on-exec acts only at exec.
//
// Internal to the flow module; every function is reentrant.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace vadro::flowstream::locked_file {

// open()'s result when another holder has the lock.
inline constexpr int IN_USE = -1;

// How long an open waits in all for the lock of the path's folder before it
// refuses. An opener holds it for a few calls; one held longer is kept by a
// forked child, or by an opener stuck on a slow file system.
inline constexpr int FOLDER_LOCK_WAIT_MS = 2000;

// How an open waits for the folder's lock: it tries without blocking and
// pauses between tries, 1 ms at first and twice as long each time up to
// 64 ms, until bound_ms of pauses have passed (a pause may oversleep).
struct folder_wait {
  int bound_ms = FOLDER_LOCK_WAIT_MS;
  // Sleeps ms milliseconds; empty: the thread sleeps. For tests.
  std::function<void(int ms)> pause;
};

// Opens path read-write with the extra flags (O_APPEND ...), making it
// (0666 less the umask) and, with create_dirs, its missing folders (0755
// less the umask), then locks it. A holder that replaced the file between
// the open and the lock is seen, and the path opened again. 0 with the
// locked descriptor in *fd; IN_USE; or the errno value of the step that
// failed: ENOTDIR when a name on the way is not a folder (see
// not_a_folder), a folder's mkdir failure, EISDIR when path is a folder.
//
// A symbolic link at path is followed, and its target made where it is
// missing; with fresh (a start afresh) only to a file that exists: a link
// that points to nothing (its target or a folder on the way missing, a
// loop) is removed and path made as a plain file, so nothing is made or
// changed where it pointed. Whoever opens path through a link holds the
// lock of path's folder meanwhile (flock), so a fresh open never removes a
// link while another opener makes its target and takes it for the name's
// file. Where the folder cannot be locked (it cannot be read), a fresh
// open over a link that points to nothing fails with that errno value.
// Where another holds the folder's lock past the wait, the open is refused:
// EWOULDBLOCK, logged with the path and the cause. An open of a path that
// is no link never takes the folder's lock.
int open(const char* path, int flags, bool create_dirs, bool fresh, int* fd,
         const folder_wait& wait = {});

// Replaces what path names by a fresh file holding len bytes: made beside
// it as path + marker + six characters (mkostemp) with held's mode,
// written, made durable first when sync, locked, then renamed over path
// (a symbolic link there is replaced, not followed). 0 with the new locked
// descriptor in *fd; held stays open, and the caller closes it to let its
// lock go. Else the errno value of the step that failed, the temporary
// file removed and path unchanged. REQUIRES: held is the locked descriptor
// of path.
int replace(const char* path, int held, const char* marker, const void* bytes, std::size_t len,
            int flags, bool sync, int* fd);

// Unlinks what a replace that died between mkostemp and rename left: only
// regular files smaller than max_size named path + marker + six letters or
// digits, never other files of the folder. REQUIRES: the lock is held.
void remove_stale_temps(const char* path, const char* marker, off_t max_size);

// The folder of path: "." for a bare name, "/" for one in the root.
std::string folder(const char* path);

// Makes dir and each missing folder on its way (0755 less the umask): 0, or
// the errno value of the first that cannot be made, ENOTDIR for a name on
// the way that is not a folder.
int make_folders(const std::string& dir);

// The first leading part of path's folder ("a", "a/b" ...) that exists and
// is not a folder; empty when there is none. For saying why an open failed
// with ENOTDIR.
std::string not_a_folder(const char* path);

}  // namespace vadro::flowstream::locked_file
