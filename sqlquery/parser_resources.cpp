/*
 * Looks up a table by a linear scan that ignores case, so the first of two equal names wins.
 */
#include "sqlquery/parser_resources.h"

#include "platform/rtl/ansi_text.h"

namespace sqlquery {

const TParserResource* FindParserResource(std::span<const TParserResource> Resources,
                                          const std::string& Name) {
  for (const TParserResource& resource : Resources) {
    if (SameText(resource.Name, Name)) return &resource;
  }
  return nullptr;
}

}  // namespace sqlquery
