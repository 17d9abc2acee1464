#include "sqlquery/parser_resources.h"

#include "platform/rtl/ansi_text.h"

namespace sqlquery {

const TParserResource* FindParserResource(std::span<const TParserResource> resources,
                                          const std::string& name) {
  for (const TParserResource& resource : resources) {
    if (SameText(resource.Name, name)) return &resource;
  }
  return nullptr;
}

}  // namespace sqlquery
