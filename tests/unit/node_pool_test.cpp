// The node pool: widths as built, children taken newest first, reuse once
// every node is taken, and the MaxNodes limit.
#include <algorithm>
#include <cstring>

#include "expression_test_support.h"

namespace {
using NodePool = ExpressionTest;

const std::string MaxNodesError = "-:0:0: Fehler: Die interne Grenze \"MaxNodes\" wurde erreicht.\n\n";

TEST_F(NodePool, ConstantsTakeTheWidthTheirValueNeeds) {
  const struct {
    uint16_t value;
    uint8_t out;
  } cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 2}, {0xFFFF, 2}};
  for (const auto& c : cases) {
    ConstNode(c.value);
    const Node* node = LastNode();
    EXPECT_EQ(node->kind, NodeConst);
    EXPECT_EQ(node->value, c.value);
    EXPECT_EQ(node->out, c.out) << c.value;
    EXPECT_EQ(node->in, 0);
    EXPECT_EQ(getLastUnused(), node);
  }
}

TEST_F(NodePool, OperationWidthIsTheLargerOrTheSmallerChildWidth) {
  const struct {
    unsigned in;
    unsigned out;
    uint8_t wantIn;
    uint8_t wantOut;
  } cases[] = {{0, 0, 2, 2}, {255, 0, 1, 1}, {255, 2, 1, 2}, {0, 1, 2, 1}, {2, 0, 2, 2}};
  for (const auto& c : cases) {
    ConstNode(0x1234);
    ConstNode(0x12);
    NewNode(NodeAnd, c.in, c.out, false);
    Node* root = getLastUnused();
    EXPECT_EQ(root, LastNode());
    EXPECT_EQ(root->in, c.wantIn) << c.in << "," << c.out;
    EXPECT_EQ(root->out, c.wantOut) << c.in << "," << c.out;
    char want[32];
    snprintf(want, sizeof want, "And.%u.%u(0x1234,0x12)", c.wantIn, c.wantOut);
    EXPECT_EQ(Render(root), want);
  }
  // The smaller width counts also when it is the left one.
  ConstNode(1);
  ConstNode(300);
  NewNode(NodeAnd, 255, 0, false);
  EXPECT_EQ(getLastUnused()->in, 1);
}

// x + 1 with x a byte at internal 0x21, built as the parser builds it.
TEST_F(NodePool, TreeIsBuiltBottomUpAndThePoolEmptiesOnceTheRootIsTaken) {
  ConstNode(0x21);
  Node* address = LastNode();
  MemReadNode(SpaceData, 1);
  Node* read = LastNode();
  ConstNode(1);
  Node* one = LastNode();
  NewNode(NodeAdd, 0, 2, false);
  Node* sum = LastNode();
  EXPECT_EQ(Render(sum), "Add.1.2(Read3.1.1(0x21),0x1)");
  EXPECT_EQ(read->left, address);
  EXPECT_EQ(sum->left, read);
  EXPECT_EQ(sum->right, one);
  EXPECT_EQ(address->used, 1);
  EXPECT_EQ(sum->used, 0);
  EXPECT_EQ(FilledNodes().size(), 4u);

  EXPECT_EQ(getLastUnused(), sum);
  // Taken but not yet emptied: the simplifier still sees the tree.
  EXPECT_EQ(FilledNodes().size(), 4u);
  ConstNode(7);
  EXPECT_EQ(LastNode(), address) << "the next node reuses slot 0";
  EXPECT_EQ(FilledNodes().size(), 1u);
}

// The simplifier walks only the nodes built over children, oldest first; a
// constant is labelled when built.
TEST_F(NodePool, OperationNodesAreTheNodesWithChildrenInBuildOrder) {
  ConstNode(0x21);
  Node* address = LastNode();
  MemReadNode(SpaceData, 1);
  Node* read = LastNode();
  ConstNode(1);
  NewNode(NodeAdd, 0, 2, false);
  Node* sum = LastNode();
  EXPECT_EQ(address->reg, -2);
  EXPECT_EQ(address->sfr, 0);
  ASSERT_EQ(OperationNodes().size(), 2u);
  EXPECT_EQ(OperationNodes()[0], read);
  EXPECT_EQ(OperationNodes()[1], sum);
  getLastUnused();
  ConstNode(7);
  EXPECT_TRUE(OperationNodes().empty()) << "emptied with the pool";
}

TEST_F(NodePool, SwapExchangesTheChildrenAndMemoryNodesCarryTheirSpace) {
  ConstNode(1);
  Node* first = LastNode();
  ConstNode(2);
  Node* second = LastNode();
  NewNode(NodeLt, 0, 1, true);
  EXPECT_EQ(LastNode()->left, second);
  EXPECT_EQ(LastNode()->right, first);
  getLastUnused();

  ConstNode(0x1234);
  ConstNode(0x55);
  MemWriteNode(SpaceXdata, 1);
  EXPECT_EQ(Render(getLastUnused()), "Write2.2.1(0x1234,0x55)");
  ConstNode(0x30);
  MemReadNode(SpaceCode, 2);
  EXPECT_EQ(Render(getLastUnused()), "Read1.2.2(0x30)");
  ConstNode(0x30);
  NewNode(NodeMemInc, 1, 2, false);
  EXPECT_EQ(Render(getLastUnused()), "Inc0.1.2(0x30)");
}

TEST_F(NodePool, TakingFromAnEmptyPoolIsAnInternalError) {
  const char* pattern = "^-:0:0: Fehler: Interner Fehler \"getLastUnused\"\n\n\\*\\*\\* Bearbeitung abgebrochen\n$";
  EXPECT_EXIT(getLastUnused(), testing::ExitedWithCode(1), pattern);
  EXPECT_EXIT(
      {
        ConstNode(1);
        NewNode(NodeAdd, 0, 2, false);
      },
      testing::ExitedWithCode(1), pattern);
}

// A node that is never taken keeps the pool from emptying across trees, until
// it is full: the next node is refused with one message, the caller gets a
// node of no tree, and the next root taken releases the pool.
TEST_F(NodePool, LeakedNodeFillsThePoolUntilMaxNodes) {
  ConstNode(0x99);  // never taken
  Node* leaked = LastNode();
  for (int tree = 0; tree < 33; ++tree) {
    ConstNode(1);
    ConstNode(2);
    NewNode(NodeAdd, 0, 2, false);
    getLastUnused();
  }
  ASSERT_EQ(FilledNodes().size(), static_cast<size_t>(MaxNodes));
  Node before[MaxNodes];
  std::copy(FilledNodes().begin(), FilledNodes().end(), before);

  const std::string messages = MessagesOf([] {
    ConstNode(0x77);
    ConstNode(0x78);
    NewNode(NodeAdd, 0, 2, false);
    MemReadNode(SpaceXdata, 1);
  });
  EXPECT_EQ(messages, MaxNodesError);
  EXPECT_EQ(ErrorCount, 1u);
  // Nothing was built over the pool's nodes, nor written into them.
  for (int i = 0; i < MaxNodes; ++i) {
    EXPECT_EQ(memcmp(&before[i], &FilledNodes()[i], sizeof(Node)), 0) << "slot " << i;
  }
  for (const Node& node : FilledNodes()) EXPECT_NE(&node, LastNode());
  EXPECT_EQ(leaked->value, 0x99);

  // The statement takes its root; the pool is released and starts afresh.
  EXPECT_EQ(getLastUnused(), leaked);
  ConstNode(5);
  EXPECT_EQ(LastNode(), leaked) << "slot 0 reused";
  EXPECT_EQ(FilledNodes().size(), 1u);
  EXPECT_EQ(getLastUnused()->value, 5);
  EXPECT_EQ(ErrorCount, 1u);
}

TEST_F(NodePool, UnderEAMaxNodesErrorEndsTheRun) {
  OptionSlot('e') = 1;
  for (int i = 0; i < MaxNodes; ++i) ConstNode(1);
  EXPECT_EXIT(ConstNode(2), testing::ExitedWithCode(1),
              "^-:0:0: Fehler: Die interne Grenze \"MaxNodes\" wurde erreicht.\n\n"
              "\\*\\*\\* Bearbeitung abgebrochen\n$");
}
}  // namespace

// A builder names its children; they must be the newest untaken nodes, or
// the tree named and the tree the pool keeps would differ.
TEST_F(NodePool, BuildersNameTheirChildren) {
  Node* x = ::Constant(0x30);
  Node* read = MemRead(SpaceData, 1, x);
  Node* one = ::Constant(1);
  Node* sum = Operation(NodeAdd, 0, 2, read, one);
  EXPECT_EQ(sum->left, read);
  EXPECT_EQ(sum->right, one);
  // Named the other way round, the tree is as named: > builds its < so.
  Node* two = ::Constant(2);
  Node* less = Operation(NodeLt, 0, 1, two, sum);
  EXPECT_EQ(less->left, two);
  EXPECT_EQ(less->right, sum);
  EXPECT_EQ(getLastUnused(), less);
  EXPECT_TRUE(NodePoolSettled());
}

#ifdef EMBER_CHECKS
TEST_F(NodePool, AChildThatIsNotAmongTheNewestBreaksAnInvariant) {
  EXPECT_DEATH(
      {
        Node* old = ::Constant(1);
        ::Constant(2);
        Node* newest = ::Constant(3);
        Operation(NodeAdd, 0, 2, old, newest);
      },
      "invariant broken: state.overflowed \\|\\| AreNewestUntaken");
}
#endif
