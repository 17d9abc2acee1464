#include "sqlquery/parser_resources.h"

#include <strings.h>

namespace sqlquery {

const TParserResource* FindParserResource(std::span<const TParserResource> resources,
                                          const std::string& name) {
  for (const TParserResource& resource : resources) {
    // Table names are plain ASCII, so a byte-wise case-insensitive comparison is exact.
    if (strcasecmp(resource.Name, name.c_str()) == 0) return &resource;
  }
  return nullptr;
}

}  // namespace sqlquery
