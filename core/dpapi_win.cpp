/*
 * Seals and unseals bytes with the Windows data-protection API for the current user, with no
 * prompt allowed, and exposes it as the process's protector; both protector methods go through
 * dpapi.
 */
#include <windows.h>
#include <dpapi.h>

#include "core/dpapi.h"

namespace veltrania {

namespace {

// The platform's blob as both functions take it; an empty string is length 0 and no pointer.
DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  // The blob's pointer field is non-const, so the read-only input is cast to fit.
  b.pbData = bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return b;
}

class dpapiProtector final : public dataProtector {
 public:
  bytesResult protect(std::string_view plain) override { return dpapi(dpapiOp::protect, plain); }
  bytesResult unprotect(std::string_view sealed) override { return dpapi(dpapiOp::unprotect, sealed); }
};

}  // namespace

bytesResult dpapi(dpapiOp op, std::string_view bytes) {
  DATA_BLOB in = blobOf(bytes);
  DATA_BLOB out{};
  BOOL ok = op == dpapiOp::protect
                ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    // GetLastError is read straight after the failing call, before anything else can change it.
    return {{}, systemError(op == dpapiOp::protect ? "CryptProtectData" : "CryptUnprotectData", GetLastError())};
  }
  bytesResult r;
  // The system allocates the output; it is copied into the result and then freed with LocalFree,
  // leaving empty bytes when no buffer came back.
  if (out.pbData) {
    r.bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
  }
  return r;
}

dataProtector& systemProtector() {
  static dpapiProtector protector;
  return protector;
}

}  // namespace veltrania
