// pkgtool list: the header, the key that opens the index, and one line per
// record.
#include <cinttypes>
#include <cstdio>

#include "archive_names.h"
#include "archive_session.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"

namespace pkgtool {
namespace {

const char* const kListHelp =
    "usage: pkgtool list ARCHIVE [--game 1|2|auto | --key HEX]\n"
    "\n"
    "Shows the archive's header, the key that opens its index, and one line per\n"
    "file: offset, size, stored size and name, in the order of the index; then\n"
    "the totals, showing each record as it is read. Problems found on the way\n"
    "are shown on the error output; each record is checked on its own here,\n"
    "verify checks them against each other.\n"
    "\n"
    "  --game auto      try the built-in keys of both games and say which fits\n"
    "                   (the default)\n"
    "  --game 1|2       open the index with the built-in key of game 1 or game 2\n"
    "  --key HEX        open the index with this key, e.g. 3A7F0C52E9\n"
    "\n"
    "Exit codes: 0 listed, 1 the archive cannot be read or has problems,\n"
    "2 bad command line.\n";

// Ten is a minimum width: a larger number widens its column and is not cut. The name is appended
// outside the buffer, so its length does not matter to buf.
std::string Columns(std::uint64_t offset, std::uint64_t size, std::uint64_t stored,
                    const std::string& name) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10" PRIu64 " %10" PRIu64 " %10" PRIu64 "  ", offset, size,
                stored);
  return buf + name;
}

}  // namespace

// Bad arguments end in Usage before the archive is touched. After that, List drives the output
// through three callbacks: one for problems, one for the opened index and one for records.
int RunList(const std::vector<std::string>& args) {
  ReadArgs a;
  std::string error;
  if (!ParseReadArgs(args, a, error)) return Usage("list", error);
  if (a.help) {
    std::fputs(kListHelp, stdout);
    return kExitOk;
  }
  if (a.positional.size() != 1) return Usage("list", "give one archive");

  ArchiveSession session(pkg::SystemPlatform(), a.positional[0], a.key);
  if (pkg::Status s = session.Open(); !s.ok()) {
    PrintLine(stderr, "pkgtool list: " + s.message());
    return kExitFailed;
  }
  // Problems go to the error output as they are found, records to the
  // output as they are read: nothing grows with the index.
  std::size_t problems = 0;
  // A reference, so the callbacks see the archive as it stands when they run, not as it was here.
  const pkg::PkgArchive& archive = session.archive();
  bool headerShown = false;
  // Called from two places, and headerShown keeps the header from appearing twice. It captures by
  // reference and must not outlive this function.
  auto showHeader = [&] {
    if (headerShown) return;
    headerShown = true;
    PrintLine(stdout, "archive: " + session.path() + " (" + pkg::ByteCount(archive.fileSize) + ")");
    const std::uint32_t flag = archive.header.compression;
    PrintLine(stdout, "header: type " + std::to_string(archive.header.type) + ", compression " +
                          std::to_string(flag) +
                          (flag == 0   ? " (files stored as they are)"
                           : flag == 1 ? " (each file one zlib stream)"
                                       : " (unknown)") +
                          ", trailer at offset " + std::to_string(archive.header.trailerOffset));
  };
  std::uint64_t bytes = 0, stored = 0;
  std::size_t count = 0;
  const pkg::Inspection r = session.List(
      [&problems](const std::string& line) {
        ++problems;
        PrintLine(stderr, "pkgtool list: " + line);
      },
      [&](const pkg::Inspection&) {
        // Printed first so that the header stands above the index line, whose key is known by now.
        showHeader();
        PrintLine(stdout, "index: " + pkg::ByteCount(archive.indexSize) + ", " +
                              std::to_string(archive.compressedIndexSize) +
                              " compressed; key: " + session.KeyUsed());
      },
      [&](std::size_t, const pkg::IndexRecord& rec) {
        // The column heading waits for the first record, so an empty index shows none and goes
        // straight to the totals of 0 files.
        if (count++ == 0) PrintLine(stdout, "    offset       size     stored  name");
        PrintLine(stdout, Columns(rec.offset, rec.size, rec.storedSize,
                                  DisplayName(session.platform(), rec.name)));
        bytes += rec.size;
        stored += rec.storedSize;
        return true;
      });
  // Covers an archive whose trailer was read but whose index did not open: the index callback did
  // not run, yet the header is still worth showing.
  if (r.trailerRead) showHeader();
  // Totals appear only if the index was read; with an unreadable one, zeros would look like an
  // empty archive.
  if (r.indexRead)
    PrintLine(stdout, std::to_string(count) + (count == 1 ? " file, " : " files, ") +
                          pkg::ByteCount(bytes) + ", stored in " + pkg::ByteCount(stored));
  // A negative r.key means no key was settled on. The hint is extra advice and does not add to
  // problems.
  if (r.trailerRead && r.key < 0) PrintLine(stderr, "pkgtool list: " + session.KeyHint());
  // The exit code rests on the problem count alone, so a listing that printed every record still
  // fails if one problem was reported.
  return problems == 0 ? kExitOk : kExitFailed;
}

}  // namespace pkgtool
