#pragma once

#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/xml/xmlHandlerElement.h"

namespace Xml {

// Evaluates a small tree of XML elements as a boolean expression: AND, OR and
// NOT combine their children, eq and ne compare two operands as texts, lt, le,
// gt and ge as numbers.
//
// A node's kind is its element name when that name is a registered operator,
// else the value of the operator attribute of an element named "expr". Every
// operand is evaluated (no short cut), so a malformed operand always raises
// and every node passes its hook exactly once, children before parents.
//
// The tree is not owned and must outlive the expression. Derived classes add
// operators and hooks in their constructors; operations registered on an
// object run as virtual operations, so a derived override is the one called.
class XmlBooleanExpression {
public:
    CP_DECLARE_EXCEPTION(MalformedExpressionException, RuntimeExceptionBase,
                         "malformed XML expression tag detected");

    using Operator = std::function<bool(const XmlHandlerElement&)>;
    using Hook = std::function<bool(const XmlHandlerElement&, bool)>;

    explicit XmlBooleanExpression(const XmlHandlerElement* root);
    XmlBooleanExpression(const XmlBooleanExpression&) = delete;
    XmlBooleanExpression& operator=(const XmlBooleanExpression&) = delete;

    // evaluateNode of the root.
    bool evaluate();

    // Enters or replaces the handler for the name. The operation is called
    // through the object, so an override in the object's class runs.
    template <class T, class U>
    void registerOperator(const std::string& name, T* object,
                          bool (U::*operation)(const XmlHandlerElement&)) {
        static_assert(std::is_base_of<U, T>::value, "the operation must be one of the object's");
        operators[name] = [object, operation](const XmlHandlerElement& node) {
            return (object->*operation)(node);
        };
    }
    template <class T, class U>
    void registerHook(const std::string& name, T* object,
                      bool (U::*operation)(const XmlHandlerElement&, bool)) {
        static_assert(std::is_base_of<U, T>::value, "the operation must be one of the object's");
        hooks[name] = [object, operation](const XmlHandlerElement& node, bool result) {
            return (object->*operation)(node, result);
        };
    }

    // The operand as written; the device matcher resolves prefixes.
    virtual std::string resolveOperand(const std::string& operand);
    virtual bool evaluateAnd(const XmlHandlerElement& node);
    virtual bool evaluateOr(const XmlHandlerElement& node);
    virtual bool evaluateNot(const XmlHandlerElement& node);
    // All six run compareOperands, which decides by the node's operator
    // attribute, not by the name the node was dispatched through.
    virtual bool eq(const XmlHandlerElement& node);
    virtual bool ne(const XmlHandlerElement& node);
    virtual bool lt(const XmlHandlerElement& node);
    virtual bool le(const XmlHandlerElement& node);
    virtual bool gt(const XmlHandlerElement& node);
    virtual bool ge(const XmlHandlerElement& node);
    // The final result of a node: the hook registered for its element name,
    // or for the operator of an expr element, else the result unchanged.
    virtual bool applyHook(const XmlHandlerElement& node, bool result);
    virtual bool evaluateExpr(const XmlHandlerElement& node);
    virtual bool evaluateNode(const XmlHandlerElement& node);
    virtual ~XmlBooleanExpression();

    // One floating-point value read from the front of the text by stream
    // extraction; 0 when the text does not start with a number.
    static double toNumber(const std::string& text);

protected:
    // Checks this node alone (operand count, operator, lhs and rhs); throws
    // MalformedExpressionException.
    void validate(const XmlHandlerElement& node) const;
    bool compareOperands(const XmlHandlerElement& node);

    const XmlHandlerElement* root;

private:
    std::map<std::string, Operator> operators;
    std::map<std::string, Hook> hooks;
};

} // namespace Xml
