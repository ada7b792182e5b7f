#pragma once
#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
class Client;

/** The object clipboard of one instrument client: holds at most one item. The application context creates it with
    its client and deletes it before the client. Called on the message thread only. */
class Clipboard
{
public:
    /** One clipped entry: three texts and a list of texts. */
    struct Item
    {
        std::string type;
        std::string name;
        std::string data;
        std::vector<std::string> values;
    };

    /** client is not owned. */
    explicit Clipboard(Client* client);
    virtual ~Clipboard(); // deletes the item

    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    Client* GetClient() const { return client; }

    const Item* GetItem() const { return item.get(); }
    /** Replaces (and deletes) the current item; null empties the clipboard. */
    void SetItem(std::unique_ptr<Item> newItem);

private:
    Client* client;
    std::unique_ptr<Item> item;
};
} // namespace Orvane
