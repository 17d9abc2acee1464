#include "tablestore/expr/token_cache.h"

namespace tablestore {

TTokenCache::TTokenCache() {
  // Give never allocates, so that a node's owner may hand it back while unwinding.
  spares_.reserve(kCapacity);
}

TTokenCache::~TTokenCache() {
  for (TExpToken* spare : spares_) delete spare;
}

TExpToken* TTokenCache::TakeSpare() {
  if (spares_.empty()) return new TExpToken();
  TExpToken* spare = spares_.back();
  spares_.pop_back();
  return spare;
}

TExpToken* TTokenCache::Take() {
  TExpToken* token = TakeSpare();
  token->Clear();
  return token;
}

TExpToken* TTokenCache::TakeCopy(const TExpToken& Source) {
  TExpToken* token = TakeSpare();
  // Every field Clear resets, Assign sets (the source position neither touches), and every
  // value byte of a buffer of initial capacity is overwritten: a source's capacity is never
  // smaller.
  token->Assign(Source);
  return token;
}

TExpToken* TTokenCache::TakeLeafCopy(const TExpToken& Source) {
  TExpToken* token = TakeSpare();
  token->AssignLeaf(Source);
  return token;
}

void TTokenCache::Give(TExpToken*& Token) {
  if (Token == nullptr) return;
  // Assign grows a buffer to its source's capacity but never shrinks one: a spare keeps the
  // initial size, so that no stale byte survives beyond a source's capacity. Freeing rather than
  // shrinking allocates nothing while a caller unwinds.
  if (spares_.size() >= kCapacity || Token->ValueCapacity() > TExpToken::kInitialValueCapacity) {
    delete Token;
  } else {
    spares_.push_back(Token);
  }
  Token = nullptr;
}

}  // namespace tablestore
