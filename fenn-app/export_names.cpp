/*
 * Picks file names for saved frames and exported videos and carries out both jobs. A base name is
 * a time stamp and the sanitised project name, followed by -2, -3 and so on when it is in use. A
 * frame arrives as finished bytes, so it is written to a temporary file and then moved to its name
 * without replacing anything. A video is given a free name before its render starts, and the maker
 * may report another. Failures come back as sentences for a frame and as engine errors for an
 * export.
 */
#include "fenn-app/export_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "fenn-app/store/names.h"
#include "fenn-engine/export/no_replace.h"
#include "wd-core/log.h"

namespace fenn {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

bool taken(const fs::path& p) {
  // Any status error counts as free, even for a link that leads nowhere, so this is only a first
  // look: in write_new_file the move has the last word.
  std::error_code ec;
  (void)fs::status(p, ec);  // links followed
  return !ec;
}

fs::path numbered(const fs::path& folder, std::string_view base, int n, std::string_view ending) {
  // With the ending ".png", n = 1 gives "base.png" and n = 2 gives "base-2.png".
  return folder / (n == 1 ? fmt::format("{}{}", base, ending) : fmt::format("{}-{}{}", base, n, ending));
}

// "<name>.tmp-<pid>-<8 hex>" in the same folder.
fs::path temporary_beside(const fs::path& path) {
  // A generator for each thread needs no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  return fs::path(fmt::format("{}.tmp-{}-{:08x}", path.string(), ::getpid(), static_cast<std::uint32_t>(rng())));
}

}  // namespace

OutputFolders output_folders(const fs::path& videos, std::string_view display_name, bool self_test) {
  // A self-test uses `videos` itself as the root, without a folder for the display name.
  fs::path root = self_test ? videos : videos / std::string(display_name);
  return {root / "Frames", root / "Exports"};
}

std::string stamped_base_name(std::string_view project_name, std::string_view fallback,
                              std::chrono::system_clock::time_point now) {
  return stamp_seconds_at(now) + " " + sanitise_file_name(project_name, fallback);
}

std::optional<fs::path> free_file_name(const fs::path& folder, std::string_view base, std::string_view ending) {
  // Nothing is reserved here: the name found can be taken by someone else after the return.
  for (int n = 1; n <= kMostSameName; ++n) {
    fs::path p = numbered(folder, base, n, ending);
    if (!taken(p)) return p;
  }
  return std::nullopt;
}

std::variant<fs::path, std::string> write_new_file(const fs::path& folder, std::string_view base,
                                                   std::string_view ending, const std::vector<std::uint8_t>& bytes) {
  const fs::path tmp = temporary_beside(numbered(folder, base, 1, ending));
  // O_EXCL refuses a name that exists, so the temporary never overwrites another file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept first, as close() and unlink() may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the move, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }

  // A name found free may be taken by the time the file gets there: never replace, take the
  // next number after this base. The number always follows the base as given, so a project
  // whose own name ends in "-23" is numbered "-23-2", never "-24".
  for (int n = 1; n <= kMostSameName; ++n) {
    const fs::path target = numbered(folder, base, n, ending);
    if (taken(target)) continue;
    const int err = move_no_replace(tmp.c_str(), target.c_str());
    if (err == 0) return target;
    // Only a name taken in the meantime is worth another number; other errors end the save and
    // remove the temporary.
    if (err != EEXIST) {
      ::unlink(tmp.c_str());
      return os_error(err);
    }
  }
  ::unlink(tmp.c_str());
  return std::string(kTooManySameName);
}

std::variant<SavedFrame, std::string> save_frame_task(const ExportRequest& request, double t,
                                                      const fs::path& frames_folder, const FrameMaker& make_frame,
                                                      std::chrono::system_clock::time_point now) {
  StopFlag never;  // a saved frame can't be stopped
  Result<std::vector<std::uint8_t>> png = make_frame(request, t, never);
  if (!png.ok()) {
    wd::log_line("frame", png.error().debug());
    return png.error().display();
  }
  std::error_code ec;
  // Made only once the picture exists, so a frame that fails to render leaves no new folder
  // behind.
  fs::create_directories(frames_folder, ec);
  if (ec) return "The Frames folder couldn't be made. " + os_error(ec.value());
  auto written = write_new_file(frames_folder, stamped_base_name(request.project.name, "Frame", now), ".png", *png);
  if (auto* err = std::get_if<std::string>(&written)) {
    // This message is a whole sentence already; the others are bare system errors and need the
    // opening words.
    if (*err == kTooManySameName) return *err;
    return "The picture couldn't be saved. " + *err;
  }
  const fs::path& file = std::get<fs::path>(written);
  return SavedFrame{file, file.filename().string()};
}

Result<ExportedFile> export_task(ExportRequest request, const fs::path& exports_folder, const StopFlag& stop,
                                 const ProgressFn& progress, const VideoMaker& make_video,
                                 std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::create_directories(exports_folder, ec);
  if (ec) return EngineError::system("making the Exports folder", os_error(ec.value()));
  auto name = free_file_name(exports_folder, stamped_base_name(request.project.name, "Video", now), ".mp4");
  if (!name) return EngineError::project(std::string(kTooManySameName));
  request.output = *name;
  FENN_TRY_ASSIGN(ExportResult done, make_video(request, stop, progress));
  ExportedFile out;
  // The maker's path wins over the one asked for, and the reply's name follows whichever is used.
  out.file = done.file.empty() ? *name : done.file;
  out.name = out.file.filename().string();
  out.bytes = done.bytes;
  // An infinite or NaN length leaves the field at its default.
  if (std::isfinite(done.seconds)) out.seconds = done.seconds;
  out.damaged = std::move(done.damaged);
  return out;
}

}  // namespace fenn
