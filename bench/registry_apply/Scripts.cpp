#include "Scripts.h"

#include <cstdio>

namespace qvd::bench {
namespace {

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

std::vector<std::uint8_t> littleEndian(std::int64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
  return bytes;
}

namespace {

std::vector<std::uint8_t> utf16(const std::string& ascii) {
  std::vector<std::uint8_t> bytes;
  for (const char c : ascii) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

// The existing subtrees that the keys script deletes: one per 20 keys.
int subtreesFor(int keys) {
  return (keys + 19) / 20;
}

// Each key with two string values (one with escaped quotes), an expandString, a
// binary, a dWord and a qWord value, a value deletion every tenth key, and before
// every twentieth key the deletion of an existing subtree.
std::string keysScript(int keys) {
  std::string script = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < keys; ++i) {
    const std::string n = std::to_string(i);
    if (i % 20 == 0) {
      script += "[-HKEY_CURRENT_USER\\Software\\Old\\T" + std::to_string(i / 20) + "]\r\n\r\n";
    }
    script +=
        "[HKEY_CURRENT_USER\\Software\\Bench\\G" + std::to_string(i / 1000) + "\\Key" + n + "]\r\n";
    script +=
        "\"Path\"=\"/Library/Application Support/Quorvale/Program/Add-in " + n + ".ppam\"\r\n";
    script += "\"Title\"=\"Quorvale \\\"presentations\\\" #" + n + "\"\r\n";
    script += "\"Expand\"=hex(2):" + hexBytes(utf16("%TEMP%\\Quorvale\\" + n)) + "\r\n";
    script +=
        "\"Data\"=hex:" + hexBytes(littleEndian(static_cast<std::int64_t>(i) * 2654435761LL)) +
        "\r\n";
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", i % 2);
    script += std::string("\"AutoLoad\"=dword:") + dword + "\r\n";
    script +=
        "\"Stamp\"=hex(b):" + hexBytes(littleEndian(static_cast<std::int64_t>(i) * 1000003 - 500)) +
        "\r\n";
    if (i % 10 == 0) script += "\"Gone\"=-\r\n";
    script += "\r\n";
  }
  return script;
}

// One key with one string value of about `bytes` bytes: Windows paths with doubled
// backslashes, a %TEMP% now and then.
std::string bigStringScript(std::size_t bytes) {
  std::string script = "[HKEY_CURRENT_USER\\Software\\Big]\r\n\"Text\"=\"";
  for (std::size_t i = 0; script.size() < bytes; ++i) {
    script += i % 1000 == 0 ? "%TEMP%\\\\Quorvale\\\\" : "C:\\\\Quorvale\\\\Documents\\\\file ";
    script += std::to_string(i) + ".txt;";
  }
  return script + "\"\r\n";
}

// One key with one binary value written as about `bytes` bytes of hex data.
std::string bigHexScript(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes / 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return "[HKEY_CURRENT_USER\\Software\\Big]\r\n\"Blob\"=hex:" + hexBytes(data) + "\r\n";
}

// A value line of "@=" pairs, `bytes` long.
std::string pairsScript(std::size_t bytes) {
  std::string line;
  while (line.size() < bytes) line += "@=";
  return "[HKEY_CURRENT_USER\\Software\\Hostile]\r\n" + line + "\r\n";
}

// A string value made of about `bytes` bytes of different variables: %~0%/%~1%/...
std::string variablesScript(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "%~" + std::to_string(i) + "%/";
  return "[HKEY_CURRENT_USER\\Software\\Hostile]\r\n\"Vars\"=\"" + text + "\"\r\n";
}

// The key path Software\Deep\L\L\...\L, `levels` levels below Deep.
std::string deepPath(int levels) {
  std::string path = "HKEY_CURRENT_USER\\Software\\Deep";
  for (int i = 0; i < levels; ++i) path += "\\L";
  return path;
}
}  // namespace qvd::bench
