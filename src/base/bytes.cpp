/*
 * Zeroes buffers, makes and checks version-4 UUID texts, and converts bytes to and from
 * hexadecimal and base64. Both base64 variants share one encoder and one decoder, which take the
 * alphabet as a parameter; the public functions differ in how they treat padding. The decoders
 * refuse bad input with an error instead of skipping characters.
 */
#include "base/bytes.h"

#include <cerrno>
#include <cstring>

namespace kavelo {

void Wipe(std::span<uint8_t> buf) {
  if (buf.empty()) return;
  // Writes through a volatile pointer count as observable, so the compiler may not drop them even
  // when the buffer is never read again. The size stays as it was.
  volatile uint8_t* p = buf.data();
  for (size_t i = 0; i < buf.size(); ++i) p[i] = 0;
}

void Wipe(std::string& buf) {
  volatile char* p = buf.data();
  for (size_t i = 0; i < buf.size(); ++i) p[i] = 0;
}

Result<std::string> NewID() {
  uint8_t b[16];
  if (Err e = RandomBytes(b)) return errors::Wrap("id maken: %w", e);
  // Forces the version nibble to 4 and the top two variant bits to 10, keeping the other bits
  // random: 0xff becomes 0x4f here and 0xbf in b[8]. IsID checks the same two places as t[14] and
  // t[19].
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string h = Hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

bool IsID(std::string_view t) {
  // The fixed indexes read below rely on this length.
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

std::string Hex(ByteView b) {
  static const char digits[] = "0123456789abcdef";
  std::string out(b.size() * 2, '0');
  for (size_t i = 0; i < b.size(); ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
  return out;
}

namespace {

const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(ByteView b, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve 8 characters. Without padding this is
  // slightly more than needed.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = b.size() - i;
  if (rest == 1) {
    uint32_t v = b[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // The missing third byte counts as zero bits. For fb ff, v is 0xfbff00 and the indexes are 62,
    // 63 and 60, which is "-_8" in the url alphabet.
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

int Value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (url) {
    if (c == '-') return 62;
    if (c == '_') return 63;
  } else {
    if (c == '+') return 62;
    if (c == '/') return 63;
  }
  return -1;
}

// Decodes unpadded text of the given alphabet, refusing non-canonical tails.
Result<Bytes> DecodeBody(std::string_view t, bool url) {
  // A lone last character holds 6 bits, too few for a byte.
  if (t.size() % 4 == 1) return errors::New("base64: ongeldige lengte");
  Bytes out;
  out.reserve(t.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    int v = Value(c, url);
    if (v < 0) return errors::New("base64: ongeldig teken");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits not yet written out, at most 4 after a byte, so acc cannot overflow on
      // long text and ends as the unused tail.
      acc &= (1u << bits) - 1;
    }
  }
  // "AB" gives 12 bits: one zero byte, then the tail 0001, which is refused. "AA" leaves 0000 and
  // is the one accepted text for that byte.
  if (acc != 0) return errors::New("base64: ongeldige slotbits");
  return out;
}

}  // namespace

std::string Base64(ByteView b) { return Encode(b, kStd, true); }
std::string Base64URL(ByteView b) { return Encode(b, kURL, false); }

Result<Bytes> Base64Decode(std::string_view t) {
  if (t.size() % 4 != 0) return errors::New("base64: ongeldige lengte");
  size_t pad = 0;
  while (pad < 2 && t.size() > pad && t[t.size() - 1 - pad] == '=') ++pad;
  // At most two "=" are stripped. In "A===" the third stays in the body and is refused there as an
  // invalid character.
  return DecodeBody(t.substr(0, t.size() - pad), false);
}

Result<Bytes> Base64URLDecode(std::string_view t) { return DecodeBody(t, true); }

}  // namespace kavelo
