// Archives built by tests: tar (optionally gzip-compressed) with Python's tarfile, and zip with a
// small writer of our own that stores any method number (stored, deflate, bzip2, LZMA, Zstandard
// through the zstd tool, XZ, or a fake Deflate64), any name, mode and creating system.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace corvane::testing {

struct FixtureEntry {
  std::string name;
  std::string kind = "file";  // file, dir, symlink, hardlink
  std::string data;           // file content, or the link target
  int mode = 0644;
  int method = 8;  // zip only
  int system = 3;  // zip only: 3 Unix, 0 MS-DOS
  long mtime = 1700000000;
};

inline constexpr const char* kFixtureScript = R"PY(
import json, sys, tarfile, io, zlib, bz2, lzma, struct, subprocess, zipfile
out, fmt, entries = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
if fmt in ('tar', 'tar.gz'):
    with tarfile.open(out, 'w:gz' if fmt == 'tar.gz' else 'w', format=tarfile.GNU_FORMAT) as t:
        for e in entries:
            i = tarfile.TarInfo(e['name']); i.mode = e['mode']; i.mtime = e['mtime']
            data = e['data'].encode('latin-1')
            if e['kind'] == 'dir': i.type = tarfile.DIRTYPE
            elif e['kind'] == 'symlink': i.type = tarfile.SYMTYPE; i.linkname = e['data']
            elif e['kind'] == 'hardlink': i.type = tarfile.LNKTYPE; i.linkname = e['data']
            else: i.size = len(data)
            t.addfile(i, io.BytesIO(data) if e['kind'] == 'file' else None)
    sys.exit(0)
def compress(method, data):
    if method == 0 or method == 9: return data
    if method == 8: c = zlib.compressobj(9, zlib.DEFLATED, -15); return c.compress(data) + c.flush()
    if method == 12: return bz2.compress(data)
    if method == 14: c = zipfile.LZMACompressor(); return c.compress(data) + c.flush()
    if method == 93: return subprocess.run(['zstd', '-q', '-c'], input=data, check=True, stdout=subprocess.PIPE).stdout
    if method == 95: return lzma.compress(data, format=lzma.FORMAT_XZ)
    raise SystemExit('method %d' % method)
local, central = b'', b''
for e in entries:
    name = e['name'].encode('utf-8'); data = e['data'].encode('latin-1')
    kind = {'file': 0o100000, 'dir': 0o040000, 'symlink': 0o120000}[e['kind']]
    method = 0 if e['kind'] != 'file' else e['method']
    body = compress(method, data); crc = zlib.crc32(data)
    if e['system'] == 3: ext = ((kind | e['mode']) << 16) | (0x10 if e['kind'] == 'dir' else 0)
    else: ext = (0x10 if e['kind'] == 'dir' else 0) | (0x01 if e['mode'] & 0o200 == 0 else 0)
    offset = len(local)
    local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0x800, method, 0, 0x21, crc, len(body), len(data), len(name), 0) + name + body
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (e['system'] << 8) | 63, 63, 0x800, method, 0, 0x21,
                           crc, len(body), len(data), len(name), 0, 0, 0, 0, ext, offset) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
open(out, 'wb').write(local + central + end)
)PY";

// Writes the archive `path` (format "tar", "tar.gz" or "zip") holding `entries`, in this order.
inline void build_archive(const std::filesystem::path& path, const std::string& format,
                          const std::vector<FixtureEntry>& entries) {
  TempDir work;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    std::string latin1_safe;  // bytes 0..255 pass through as code points 0..255
    for (unsigned char c : e.data) {
      if (c < 0x80) {
        latin1_safe += static_cast<char>(c);
      } else {
        latin1_safe += static_cast<char>(0xC0 | (c >> 6));
        latin1_safe += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    list.push_back({{"name", e.name},
                    {"kind", e.kind},
                    {"data", latin1_safe},
                    {"mode", e.mode},
                    {"method", e.method},
                    {"system", e.system},
                    {"mtime", e.mtime}});
  }
  write_file(work / "entries.json", list.dump());
  write_file(work / "build.py", kFixtureScript);
  const std::string cmd = "python3 '" + (work / "build.py").string() + "' '" + path.string() + "' " + format + " '" +
                          (work / "entries.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace corvane::testing
