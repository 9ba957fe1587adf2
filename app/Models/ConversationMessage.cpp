#include "Models/ConversationMessage.h"

namespace tamsel::app {

size_t qHash(const ConversationMessage& m, size_t seed) {
  seed = qHashMulti(seed, m.id, m.role);
  seed = qHashOptional(m.toolName, seed);
  return qHashMulti(seed, m.text, m.createdAt);
}

}  // namespace tamsel::app
