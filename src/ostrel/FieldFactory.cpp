#include "ostrel/FieldFactory.h"

#include "ostrel/Field.h"
#include "ostrel/FieldDef.h"

namespace norvane::ostrel {

int64_t FieldFactory::tagOf(const Field& field) { return field.fieldDef.tag; }

void FieldFactory::put(int64_t tag, std::unique_ptr<FieldBase> field) {
  FieldBase* raw = field.get();
  owned.push_back(std::move(field));
  for (auto& entry : allFieldsByTag) {
    if (entry.first == tag) {
      entry.second = raw;
      return;
    }
  }
  allFieldsByTag.emplace_back(tag, raw);
}

FieldBase* FieldFactory::getFieldByTag(int64_t tag) const {
  const size_t n = allFieldsByTag.size();
  for (size_t k = 0; k < n; ++k) {
    size_t i = hint + k < n ? hint + k : hint + k - n;
    if (allFieldsByTag[i].first == tag) {
      hint = i + 1 < n ? i + 1 : 0;
      return allFieldsByTag[i].second;
    }
  }
  return nullptr;
}

}  // namespace norvane::ostrel
