/*
 * Holds one owned item; storing another deletes the one before it.
 */
#include "Object/Clipboard.h"

#include <utility>

namespace Orvane
{
Clipboard::Clipboard(Client* client) : client(client) {}

Clipboard::~Clipboard() = default;

void Clipboard::SetItem(std::unique_ptr<Item> newItem)
{
    item = std::move(newItem);
}
} // namespace Orvane
