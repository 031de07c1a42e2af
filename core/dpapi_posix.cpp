/*
 * Without the Windows data-protection API, both the protector and the dpapi call fail each request
 * with one message, which callers surface as an ordinary error.
 */
#include "core/dpapi.h"

namespace veltrania {

namespace {

class unavailableProtector final : public dataProtector {
 public:
  bytesResult protect(std::string_view) override { return {{}, error::make("此系统不支持数据保护")}; }
  bytesResult unprotect(std::string_view) override { return {{}, error::make("此系统不支持数据保护")}; }
};

}  // namespace

bytesResult dpapi(dpapiOp, std::string_view) { return {{}, error::make("此系统不支持数据保护")}; }

dataProtector& systemProtector() {
  static unavailableProtector protector;
  return protector;
}

}  // namespace veltrania
