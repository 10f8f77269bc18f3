// An exception no script catches fails the session.
console.log("before the throw");
throw new Error("this page throws on purpose");
