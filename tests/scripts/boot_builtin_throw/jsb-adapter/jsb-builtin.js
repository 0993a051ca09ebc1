// A builtin that fails half-way: its exception must reach the crash-report
// service before main.js runs.
console.log('builtin: about to throw');
throw new Error('builtin failure');
