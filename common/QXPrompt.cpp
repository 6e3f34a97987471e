#include "QXPrompt.h"

#include <atomic>

static std::atomic<IQXPrompt*> g_prompt{nullptr};

IQXPrompt* QXGetPrompt() { return g_prompt.load(); }
void QXSetPrompt(IQXPrompt* prompt) { g_prompt.store(prompt); }
