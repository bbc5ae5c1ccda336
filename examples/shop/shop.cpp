// kivp-shop: a shop of customers, orders, order lines and products kept with the C++
// face. It stores a few thousand objects, then in a fresh process restores one customer
// by id, updates it, deletes one of its orders, asks whether objects exist, tries a
// wrong id and a damaged file; a third process checks what the second left.
//
//   kivp-shop [DIR]   DIR is created when missing; without it a temporary directory is
//                     used and removed at the end.
// Exit status 0 only when every step came back as expected.
//
// The lines between "persistence begins" and "persistence ends" are all the code the
// shop spends on persistence; a test keeps them within 40.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kivp/store.hpp"

namespace {

struct Order;
struct Customer : kivp::Persistent {
  std::string name;
  std::vector<Order*> orders;
};
struct Product : kivp::Persistent {
  std::string name;
  int64_t priceInCents = 0;
};
struct OrderLine : kivp::Persistent {
  Order* order = nullptr;  // back reference
  Product* product = nullptr;
  int32_t quantity = 0;
};
struct Order : kivp::Persistent {
  Customer* customer = nullptr;  // back reference
  std::vector<OrderLine*> lines;
  bool paid = false;
};
struct Shop : kivp::Persistent {
  std::vector<Product*> products;
  std::vector<Customer*> customers;
};

constexpr int kProducts = 200;
constexpr int kCustomers = 500;
constexpr int kOrdersPerCustomer = 2;
constexpr int kLinesPerOrder = 3;

int failures = 0;
void Check(bool ok, const char* what) {
  std::printf("  %-58s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

// The code of the kivp::Error that call throws (its message printed), or 0.
template <typename Call>
int32_t CodeOf(Call call) {
  try {
    call();
    return 0;
  } catch (const kivp::Error& error) {
    std::printf("    (%s)\n", error.what());
    return error.code();
  }
}

// persistence begins
void DeclareShop() {
  kivp::Class<Product>("Product")
      .field("name", &Product::name)
      .field("priceInCents", &Product::priceInCents);
  kivp::Class<Customer>("Customer")
      .field("name", &Customer::name)
      .field("orders", &Customer::orders);
  kivp::Class<Order>("Order")
      .field("customer", &Order::customer)
      .field("lines", &Order::lines)
      .field("paid", &Order::paid);
  kivp::Class<OrderLine>("OrderLine")
      .field("order", &OrderLine::order)
      .field("product", &OrderLine::product)
      .field("quantity", &OrderLine::quantity);
  kivp::Class<Shop>("Shop").field("products", &Shop::products).field("customers", &Shop::customers);
}
// persistence ends

int StorePhase(const std::string& directory) {
  // persistence begins
  kivp::Store store{directory, kivp::Format::binary};
  // persistence ends
  auto* shop = kivp::make<Shop>();
  for (int p = 0; p < kProducts; ++p) {
    auto* product = kivp::make<Product>();
    product->name = "product " + std::to_string(p);
    product->priceInCents = 100 + p;
    shop->products.push_back(product);
  }
  for (int c = 0; c < kCustomers; ++c) {
    auto* customer = kivp::make<Customer>();
    customer->name = "customer " + std::to_string(c);
    for (int o = 0; o < kOrdersPerCustomer; ++o) {
      auto* order = kivp::make<Order>();
      order->customer = customer;
      for (int l = 0; l < kLinesPerOrder; ++l) {
        auto* line = kivp::make<OrderLine>();
        line->order = order;
        line->product = shop->products[(c * 7 + o * 3 + l) % kProducts];
        line->quantity = l + 1;
        order->lines.push_back(line);
      }
      customer->orders.push_back(order);
    }
    shop->customers.push_back(customer);
  }
  // persistence begins
  store.set_root("shop", shop);  // saves the shop and everything it reaches
  // persistence ends
  int objects = 1 + kProducts + kCustomers * (1 + kOrdersPerCustomer * (1 + kLinesPerOrder));
  std::printf("stored %d objects in %s\n", objects, directory.c_str());
  return 0;
}

int UpdatePhase(const std::string& directory) {
  std::printf("in a fresh process (pid %d):\n", static_cast<int>(getpid()));
  // persistence begins
  kivp::Store store{directory, kivp::Format::binary};
  Shop* shop = store.root<Shop>("shop");
  kivp::Id customerId = store.id(shop->customers[42]);
  Customer* customer = store.load<Customer>(customerId);
  // persistence ends
  Check(customer == shop->customers[42] && customer->name == "customer 42",
        "restored customer 42 by its id");
  Check(customer->orders.size() == 2 && customer->orders[1]->customer == customer &&
            customer->orders[1]->lines[2]->order == customer->orders[1] &&
            customer->orders[1]->lines[2]->product->priceInCents == 100 + (42 * 7 + 3 + 2) % 200,
        "its orders, lines and products, back references included");
  customer->name = "customer 42, renamed";
  std::string wrongId = "KIVPBinary:" + directory + "\\p7777777:0";
  Order* erased = customer->orders[0];
  customer->orders.erase(customer->orders.begin());
  // persistence begins
  store.save_only(customer);
  kivp::Id orderId = store.id(erased);
  store.erase(orderId);  // the order in memory stays ours
  // persistence ends
  kivp::destroy(erased);
  // persistence begins
  bool gone = !store.exists(orderId) && store.exists(customerId);
  int32_t wrongClass = CodeOf([&] { store.load<Customer>(store.id(shop->products[0])); });
  int32_t noGroup = CodeOf([&] { store.load<Customer>(kivp::Id::parse(wrongId)); });
  auto* spare = kivp::make<Product>();
  store.save(spare);
  kivp::Id spareId = store.id(spare);
  kivp::destroy(spare);
  // persistence ends
  Check(gone, "the erased order no longer exists, the customer does");
  Check(wrongClass == 21, "a product's id loaded as a customer is refused (2, 21)");
  Check(noGroup == 23, "an id of no group is refused (2, 23)");
  const std::string& spareGroup = spareId.group_name();  // "...\\p0000003"
  std::filesystem::path file =
      std::filesystem::path(directory) / spareGroup.substr(spareGroup.rfind('\\') + 1);
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 9);
  int32_t damaged = CodeOf([&] { store.load<Product>(spareId); });  // persistence
  Check(damaged == 45, "a damaged file is refused (2, 45)");
  return failures == 0 ? 0 : 1;
}

int VerifyPhase(const std::string& directory) {
  std::printf("in a third process (pid %d):\n", static_cast<int>(getpid()));
  kivp::Store store{directory, kivp::Format::binary};  // persistence
  Shop* shop = store.root<Shop>("shop");               // persistence
  Customer* customer = shop->customers[42];
  Check(customer->name == "customer 42, renamed" && customer->orders.size() == 1,
        "the update came back");
  Check(shop->customers[41]->orders.size() == 2 && shop->products.size() == kProducts,
        "the other customers and the products are as stored");
  return failures == 0 ? 0 : 1;
}

// Runs this program again with the phase's name, as a fresh process.
int RunFresh(char* self, const char* phase, std::string directory) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    std::string flag = phase;
    char* arguments[] = {self, flag.data(), directory.data(), nullptr};
    execv("/proc/self/exe", arguments);
    _exit(127);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    DeclareShop();
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0) return UpdatePhase(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return VerifyPhase(argv[2]);
    bool temporary = argc < 2;
    std::string directory = temporary ? "" : std::filesystem::absolute(argv[1]).string();
    if (temporary) {
      std::string pattern = (std::filesystem::temp_directory_path() / "kivp-shop-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) return 1;
      directory = pattern;
    }
    int result = StorePhase(directory);
    if (result == 0) result = RunFresh(argv[0], "--update", directory);
    if (result == 0) result = RunFresh(argv[0], "--verify", directory);
    if (temporary) std::filesystem::remove_all(directory);
    std::printf("%s\n", result == 0 ? "everything came back" : "something did not come back");
    return result;
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "kivp-shop: %s\n", error.what());
    return 1;
  }
}
