#include "platform/rtl/format_settings.h"

#include <mutex>

namespace {

std::mutex g_default_lock;

std::shared_ptr<const TFormatSettings>& DefaultSlot() {
  static std::shared_ptr<const TFormatSettings> settings = std::make_shared<TFormatSettings>();
  return settings;
}

// The calling thread's own settings; empty while the thread follows the process default.
thread_local std::shared_ptr<const TFormatSettings> t_thread_settings;

std::shared_ptr<const TFormatSettings> DefaultSnapshot() {
  std::lock_guard<std::mutex> guard(g_default_lock);
  return DefaultSlot();
}

}  // namespace

TFormatSettings GetFormatSettings() {
  return *DefaultSnapshot();
}

void SetFormatSettings(const TFormatSettings& Settings) {
  auto replacement = std::make_shared<const TFormatSettings>(Settings);
  std::lock_guard<std::mutex> guard(g_default_lock);
  DefaultSlot() = std::move(replacement);
}

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
  if (t_thread_settings) return t_thread_settings;
  return DefaultSnapshot();
}

TThreadFormatSettings::TThreadFormatSettings(const TFormatSettings& Settings)
    : previous_(std::move(t_thread_settings)) {
  t_thread_settings = std::make_shared<const TFormatSettings>(Settings);
}

TThreadFormatSettings::~TThreadFormatSettings() {
  t_thread_settings = std::move(previous_);
}
