// The document component's one exception type.
#include <string>
#include <utility>

#include "xmldom/xmldom.h"

namespace vormel::xmldom {

// Delegates to the full constructor with an empty Place and no encoding, so what() is the bare
// reason.
Error::Error(ErrorCode code, const std::string& reason, std::string detail)
    : Error(code, reason, std::move(detail), Place{}, std::string()) {}

Error::Error(ErrorCode code, const std::string& reason, std::string detail, Place place, std::string encoding)
    : std::runtime_error(place.line > 0 ? reason + " (line " + std::to_string(place.line) + ", column " +
                                              std::to_string(place.column) + ")"
                                        : reason),
      code_(code),
      reason_(reason),
      detail_(std::move(detail)),
      place_(place),
      encoding_(std::move(encoding)) {}

}  // namespace vormel::xmldom
