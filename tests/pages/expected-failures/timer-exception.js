// An exception thrown by a timer callback is uncaught too.
setTimeout(function() { null.property; }, 0);
