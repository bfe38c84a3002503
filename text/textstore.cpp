#include "textstore.h"

TextStore::~TextStore() = default;
