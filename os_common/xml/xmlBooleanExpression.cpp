/*
 * Evaluates XML expression trees by table dispatch. The constructor registers nine operator names;
 * evaluate starts at the root, and evaluateNode picks a handler by element name or, for an "expr"
 * element, by its operator attribute. Each handler validates its node, recurses into the children
 * through evaluateNode, and every result passes through applyHook. The six comparisons share
 * compareOperands, which runs each operand through resolveOperand before comparing, so a derived
 * class can rewrite operand text.
 */
#include "os_common/xml/xmlBooleanExpression.h"

#include <sstream>

namespace Xml {

namespace {

const std::string exprName = "expr";
const std::string operatorAttribute = "operator";
const std::string lhsAttribute = "lhs";
const std::string rhsAttribute = "rhs";

const std::string opAnd = "AND";
const std::string opOr = "OR";
const std::string opNot = "NOT";
const std::string opEq = "eq";
const std::string opNe = "ne";
const std::string opLt = "lt";
const std::string opLe = "le";
const std::string opGt = "gt";
const std::string opGe = "ge";

bool isComparison(const std::string& op) {
    return op == opEq || op == opNe || op == opLt || op == opLe || op == opGt || op == opGe;
}

} // namespace

// The lambdas call through this when an expression is evaluated, after construction has finished,
// so a derived override of these members is what runs; a derived constructor may register further
// names or replace these.
XmlBooleanExpression::XmlBooleanExpression(const XmlHandlerElement* root) : root(root) {
    registerOperator(opAnd, this, &XmlBooleanExpression::evaluateAnd);
    registerOperator(opOr, this, &XmlBooleanExpression::evaluateOr);
    registerOperator(opNot, this, &XmlBooleanExpression::evaluateNot);
    registerOperator(opEq, this, &XmlBooleanExpression::eq);
    registerOperator(opNe, this, &XmlBooleanExpression::ne);
    registerOperator(opLt, this, &XmlBooleanExpression::lt);
    registerOperator(opLe, this, &XmlBooleanExpression::le);
    registerOperator(opGt, this, &XmlBooleanExpression::gt);
    registerOperator(opGe, this, &XmlBooleanExpression::ge);
}

XmlBooleanExpression::~XmlBooleanExpression() = default;

bool XmlBooleanExpression::evaluate() {
    // A null root reads as the shared empty element, which is no operator.
    return evaluateNode(root != nullptr ? *root : XmlHandlerElement::nullElement());
}

std::string XmlBooleanExpression::resolveOperand(const std::string& operand) {
    return operand;
}

bool XmlBooleanExpression::evaluateNode(const XmlHandlerElement& node) {
    const std::string name = node.getName();
    bool result = false;
    // Lookup by element name comes first, so a handler registered under the name "expr" would take
    // over expr elements from evaluateExpr.
    const auto found = operators.find(name);
    if (found != operators.end()) {
        result = found->second(node);
    } else if (name == exprName) {
        result = evaluateExpr(node);
    } else {
        throw MalformedExpressionException(__FILE__, __LINE__)
            << "Unexpected node <" << name << "> in expression";
    }
    return applyHook(node, result);
}

bool XmlBooleanExpression::evaluateExpr(const XmlHandlerElement& node) {
    const std::string op = node.getAttributeText(operatorAttribute);
    const auto found = operators.find(op);
    // A missing operator attribute reads as an unregistered operator and throws here.
    if (found == operators.end()) {
        throw MalformedExpressionException(__FILE__, __LINE__)
            << "Unexpected operator < " << op << " > in tag <" << node.getName()
            << "> in expression";
    }
    return found->second(node);
}

bool XmlBooleanExpression::applyHook(const XmlHandlerElement& node, bool result) {
    const std::string name = node.getName();
    // The element's own name is tried first. Example: <expr operator="eq"> uses a hook named
    // "expr" if one exists, else one named "eq"; an <eq> element only ever gets the "eq" hook.
    auto found = hooks.find(name);
    if (found != hooks.end()) {
        return found->second(node, result);
    }
    if (name != exprName) {
        return result;
    }
    found = hooks.find(node.getAttributeText(operatorAttribute));
    if (found != hooks.end()) {
        return found->second(node, result);
    }
    return result;
}

void XmlBooleanExpression::validate(const XmlHandlerElement& node) const {
    // The check goes by the operator attribute even for a node dispatched by its element name, so
    // such a node must carry that attribute as well; an <AND> without one throws as a missing
    // operator.
    const std::string op = node.getAttributeText(operatorAttribute);
    const std::size_t children = node.getChildren().size();
    bool operandsFit = true;
    if (op == opNot) {
        operandsFit = children == 1;
    } else if (op == opAnd || op == opOr) {
        operandsFit = children >= 2;
    } else if (!isComparison(op)) {
        throw MalformedExpressionException(__FILE__, __LINE__)
            << "Unexpected/missing expression operator at " << node.toString();
    } else {
        // Comparisons take their operands from lhs and rhs; child elements are ignored.
        operandsFit = node.hasAttribute(lhsAttribute) && node.hasAttribute(rhsAttribute);
    }
    if (!operandsFit) {
        throw MalformedExpressionException(__FILE__, __LINE__)
            << "Unexpected/missing expression operand at " << node.toString();
    }
}

bool XmlBooleanExpression::evaluateAnd(const XmlHandlerElement& node) {
    validate(node);
    // validate has required at least two children, so the loop never leaves the starting value
    // untouched.
    bool all = true;
    for (const XmlHandlerElement* child : node.getChildren()) {
        // Every operand is evaluated, so errors and hooks are never skipped.
        all = evaluateNode(*child) && all;
    }
    return all;
}

bool XmlBooleanExpression::evaluateOr(const XmlHandlerElement& node) {
    validate(node);
    bool any = false;
    for (const XmlHandlerElement* child : node.getChildren()) {
        // evaluateNode sits to the left of ||, so every child is evaluated even after one is true.
        any = evaluateNode(*child) || any;
    }
    return any;
}

bool XmlBooleanExpression::evaluateNot(const XmlHandlerElement& node) {
    validate(node);
    // A node named NOT whose operator attribute names a comparison passes
    // validate without its operand being counted.
    if (node.getChildren().size() != 1) {
        throw MalformedExpressionException(__FILE__, __LINE__)
            << "Unexpected/missing expression operand at " << node.toString();
    }
    return !evaluateNode(*node.getChildren().front());
}

bool XmlBooleanExpression::eq(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::ne(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::lt(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::le(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::gt(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::ge(const XmlHandlerElement& node) {
    return compareOperands(node);
}

bool XmlBooleanExpression::compareOperands(const XmlHandlerElement& node) {
    validate(node);
    // Both operands are resolved before the operator is looked at, so a derived resolver runs for
    // every comparison.
    const std::string lhs = resolveOperand(node.getAttributeText(lhsAttribute));
    const std::string rhs = resolveOperand(node.getAttributeText(rhsAttribute));
    const std::string op = node.getAttributeText(operatorAttribute);
    // eq and ne compare texts: "1.0" eq "1" is false, while ge on the same pair is true.
    if (op == opEq) {
        return lhs == rhs;
    }
    if (op == opNe) {
        return lhs != rhs;
    }
    // Only the ordered comparisons convert: lhs "10" gt rhs "9" is true here, although "10" sorts
    // before "9" as text.
    const double left = toNumber(lhs);
    const double right = toNumber(rhs);
    if (op == opLt) {
        return left < right;
    }
    if (op == opLe) {
        return left <= right;
    }
    if (op == opGt) {
        return left > right;
    }
    if (op == opGe) {
        return left >= right;
    }
    // An element named after a comparison whose operator attribute names a
    // combination passes validate but compares nothing.
    throw MalformedExpressionException(__FILE__, __LINE__) << "Unknown operator: " << op;
}

double XmlBooleanExpression::toNumber(const std::string& text) {
    // Extraction stops at the first character that cannot continue the number: "3.5 GB" gives 3.5,
    // "abc" and "" give 0.
    std::istringstream stream(text);
    double value = 0;
    stream >> value;
    return value;
}

} // namespace Xml
