// EngineError: the media engine's one error type. Its display text is a finished sentence shown
// to the person unchanged; only System keeps a detail (the library's or the system's own text with
// its code) that goes no further than log lines. Plain C++: nothing here touches a media library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fenn {

// Fixed step words of EngineError::System ("Something went wrong while {}.").
namespace step {
inline constexpr std::string_view reading_video = "reading a video";
inline constexpr std::string_view reading_sound = "reading a file's sound";
inline constexpr std::string_view reading_picture = "reading a picture";
inline constexpr std::string_view writing_video = "writing the video";
inline constexpr std::string_view finishing_video = "finishing the video";
inline constexpr std::string_view saving_video = "saving the video";
inline constexpr std::string_view starting_encoder = "starting the video encoder";
inline constexpr std::string_view starting_media = "starting the media libraries";
inline constexpr std::string_view making_small_picture = "making a small picture";
inline constexpr std::string_view saving_picture = "saving the picture";
inline constexpr std::string_view making_video = "making the video";
}  // namespace step

inline constexpr std::string_view kHevcMissingSentence =
    "This computer can't make HEVC videos. Choose H.264 instead.";

struct EngineError {
  // The six cases, in this order.
  enum class Kind : std::uint8_t { Stopped = 0, Missing = 1, CantRead = 2, Full = 3, Project = 4, System = 5 };

  Kind kind = Kind::Stopped;
  // Missing, CantRead: the file's name. Project: the finished sentence. System: the step words (`what`).
  std::string text;
  // System only: the library's or system's description with its code.
  std::string detail;

  static EngineError stopped() { return {Kind::Stopped, {}, {}}; }
  static EngineError missing(std::string name) { return {Kind::Missing, std::move(name), {}}; }
  static EngineError cant_read(std::string name) { return {Kind::CantRead, std::move(name), {}}; }
  static EngineError full() { return {Kind::Full, {}, {}}; }
  static EngineError project(std::string sentence) { return {Kind::Project, std::move(sentence), {}}; }
  static EngineError system(std::string_view what, std::string detail) {
    return {Kind::System, std::string(what), std::move(detail)};
  }

  bool is(Kind k) const { return kind == k; }
  // System's step words.
  const std::string& what() const { return text; }
  // The sentence the person sees.
  std::string display() const;
  // The log form: the case name with its fields, e.g. System { what: "...", detail: "..." }.
  std::string debug() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

std::string engine_error_display(const EngineError& e);

// The name of a file in messages: the path's last named component ("a/b/" names "b"); the whole
// path when it has none ("/", ".." as last component); bytes that are not UTF-8 become U+FFFD.
std::string file_name_of(std::string_view path);

// CantRead with the file's name.
EngineError unreadable_error(std::string_view path);

// Full for a full disk or an exceeded quota (ENOSPC, EDQUOT), else System "saving the video"
// with strerror + " (os error N)".
EngineError io_error_to_engine(int errno_value);

// strerror(errno_value) + " (os error N)".
std::string os_error_text(int errno_value);

// The error for a writer that fails to start: a System error becomes the HEVC sentence when HEVC
// was asked for; Full stays Full; otherwise System with "starting the video encoder".
EngineError encoder_start_error(bool hevc_asked, EngineError cause);

}  // namespace fenn
