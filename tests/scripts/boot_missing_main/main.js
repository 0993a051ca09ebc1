// Not part of the booted bundle: the host is pointed at game/, which has no
// main.js. Reaching this file would mean the wrong bundle ran.
console.log('WRONG main.js ran');
