#pragma once
// Reads an archive back with an independent reader (Python's zipfile) and returns what it sees
// as JSON: per entry the name, flags, "version made by", host, external attributes, date, method
// and data (hex), plus the first entry whose checksum fails ("bad", null when all pass).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kov::testing {

inline nlohmann::json inspect_zip(const std::filesystem::path& archive) {
  static const char* kScript =
      "import json, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    bad = z.testzip()\n"
      "    entries = [{\"name\": i.filename, \"flags\": i.flag_bits, \"made_by\": i.create_version,\n"
      "                \"host\": i.create_system, \"external\": i.external_attr, \"date\": list(i.date_time),\n"
      "                \"method\": i.compress_type, \"data\": z.read(i).hex()} for i in z.infolist()]\n"
      "print(json.dumps({\"bad\": bad, \"entries\": entries}))\n";
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("kov-inspect-zip-" + std::to_string(::getpid()) + ".py");
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kScript, f);
    std::fclose(f);
  }
  const std::string command = "python3 '" + script.string() + "' '" + archive.string() + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(script);
  return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
}

inline std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace kov::testing
