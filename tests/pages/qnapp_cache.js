// browser-shell: qnapp_cache.js --push Other=9.9 --push getversion=9.9 --push GetClientSn=9.9 qnapp_cache.js --push GetVersion=2.0.1 qnapp_cache.js --push GetClientSN=QN-序列-0001 qnapp_cache.js --push GetVersion=2.1.0 --push Other=x qnapp_cache.js --push GetVersion= qnapp_cache.js --push GetClientSN=
// GetVersion and GetClientSN as the browser process pushes values between
// pages: this page is loaded after each group of pushes above and prints
// what both functions answer; qnapp_cache.expected holds the answers.
console.log("GetVersion " + JSON.stringify(QnApp.GetVersion()) +
            " GetClientSN " + JSON.stringify(QnApp.GetClientSN()));
